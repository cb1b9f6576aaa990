// A comparison of two small ints followed by a conditional jump is decided in one step by the
// dispatch loop. With hooks on (the profile here) every instruction runs on its own, so each
// loop below runs both ways and must agree on the result, the error, the instruction count and
// where the periodic check (here: an interrupt) stops the run.
#include "vm_test_support.h"

#include "exec/vm/vm.h"

#include <string>

namespace vm_test {
namespace fused_compare_jump_test {

using morvel::vm::VM;

class FusedCompareJumpTest : public CountedTest {};

// i = start; while <i cmp limit> (or, with JumpIfTrue, until it) { i = i + 1 }; i
CodeRef counting_loop(Value start, Value limit, OpCode compare, OpCode jump) {
    Assembler code;
    code.load_const(start).store_local("i");
    const uint32_t head = code.here();
    code.load_local("i").load_const(limit).op(compare);
    const uint32_t leave = code.jump(jump);
    code.load_local("i").load_int(1).op(OpCode::Add).store_local("i").op(OpCode::Jump, head);
    code.patch(leave, code.here());
    code.load_local("i").op(OpCode::Return);
    number_positions(code);
    return code.build();
}

TEST_F(FusedCompareJumpTest, loops_agree_with_the_instruction_by_instruction_run) {
    struct Case {
        const char* what;
        const char* start;  // Python expressions
        const char* limit;
        OpCode compare;
        OpCode jump;
        const char* expected;
    };
    const Case cases[] = {
        {"while i < 10", "0", "10", OpCode::Lt, OpCode::JumpIfFalse, "10"},
        {"while i <= 10", "0", "10", OpCode::Le, OpCode::JumpIfFalse, "11"},
        {"while i != 7", "0", "7", OpCode::Ne, OpCode::JumpIfFalse, "7"},
        {"until i > 5", "0", "5", OpCode::Gt, OpCode::JumpIfTrue, "6"},
        {"until i >= -2, from below", "-6", "-2", OpCode::Ge, OpCode::JumpIfTrue, "-2"},
        {"until i == 3", "0", "3", OpCode::Eq, OpCode::JumpIfTrue, "3"},
        {"a false start never enters", "9", "3", OpCode::Lt, OpCode::JumpIfFalse, "9"},
        {"counting across the small-int edge into big integers", "2**46 - 3", "2**46 + 2", OpCode::Lt,
         OpCode::JumpIfFalse, "70368744177666"},
        {"big integers on both sides", "2**80", "2**80 + 3", OpCode::Lt, OpCode::JumpIfFalse,
         "1208925819614629174706179"},
        {"an int against a float limit", "0", "3.5", OpCode::Lt, OpCode::JumpIfFalse, "4"},
        {"a float start against an int limit", "0.5", "3", OpCode::Le, OpCode::JumpIfFalse, "3.5"},
        {"an int against a str fails", "0", "'x'", OpCode::Lt, OpCode::JumpIfFalse,
         "TypeError: '<' not supported between instances of 'int' and 'str'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodeRef code = counting_loop(py_eval(c.start), py_eval(c.limit), c.compare, c.jump);
        const Outcome fused = run_outcome(code, false);
        const Outcome stepped = run_outcome(code, true);
        EXPECT_EQ(fused.result, c.expected);
        EXPECT_EQ(stepped.result, c.expected);
        EXPECT_EQ(fused.instructions, stepped.instructions) << "a taken-over jump still counts";
        EXPECT_EQ(fused.position, stepped.position);
    }
}

TEST_F(FusedCompareJumpTest, the_periodic_check_stops_at_the_same_instruction) {
    // Started just below a check boundary with an interrupt pending: whichever instruction of the
    // loop crosses it (the comparison, the jump, or any other), both runs stop there.
    CodeRef code = counting_loop(Value::small_int(0), Value::small_int(1000), OpCode::Lt, OpCode::JumpIfFalse);
    expect_interrupts_stop_alike(code, 12);
}

}  // namespace fused_compare_jump_test
}  // namespace vm_test
