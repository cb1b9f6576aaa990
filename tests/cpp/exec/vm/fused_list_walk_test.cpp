// A loop over a list or tuple takes an immediate item, and stores it into the loop variable when
// the body starts with that store, inside ForIter. With hooks on (the profile here) every
// instruction runs on its own, so each loop below runs both ways and must agree on the result,
// the error, the instruction count and where the periodic check (here: an interrupt) stops it.
#include "vm_test_support.h"

#include "exec/vm/vm.h"

#include <string>

namespace vm_test {
namespace {

using morvel::vm::VM;

class FusedListWalkTest : public CountedTest {};

// total = 0; for x in <sequence> { total = total + x }; total
CodeRef summing_loop(Value sequence) {
    Assembler code;
    code.load_int(0).store_local("total");
    code.load_const(sequence).op(OpCode::GetIter);
    const uint32_t head = code.here();
    const uint32_t leave = code.jump(OpCode::ForIter);
    code.store_local("x");
    code.load_local("total").load_local("x").op(OpCode::Add).store_local("total").op(OpCode::Jump, head);
    code.patch(leave, code.here());
    code.load_local("total").op(OpCode::Return);
    number_positions(code);
    return code.build();
}

TEST_F(FusedListWalkTest, loops_agree_with_the_instruction_by_instruction_run) {
    struct Case {
        const char* sequence;  // a Python expression
        const char* expected;
    };
    const Case cases[] = {
        {"[1, 2, 3, 4]", "10"},
        {"(5, -6, 7)", "6"},
        {"[]", "0"},
        {"[1.5, 2, True]", "4.5"},
        {"[1, 2 ** 70, 3]", "1180591620717411303428"},  // the big int takes the general step
        {"[2 ** 30 - 1, 2 ** 30]", "2147483647"},
        {"[1, 'x']", "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
        {"[None]", "TypeError: unsupported operand type(s) for +: 'int' and 'NoneType'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        CodeRef code = summing_loop(py_eval(c.sequence));
        const Outcome fused = run_outcome(code, false);
        const Outcome stepped = run_outcome(code, true);
        EXPECT_EQ(fused.result, c.expected);
        EXPECT_EQ(stepped.result, c.expected);
        EXPECT_EQ(fused.instructions, stepped.instructions) << "a store taken over still counts";
        EXPECT_EQ(fused.position, stepped.position);
    }
}

TEST_F(FusedListWalkTest, the_periodic_check_stops_at_the_same_instruction) {
    // Started just below a check boundary with an interrupt pending: whichever instruction of the
    // loop crosses it (ForIter, the store it takes over, or any other), both runs stop there.
    CodeRef code = summing_loop(py_eval("list(range(100))"));
    expect_interrupts_stop_alike(code, 12);
}

}  // namespace
}  // namespace vm_test
