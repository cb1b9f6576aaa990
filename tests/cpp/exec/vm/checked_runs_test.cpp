// Code the verifier does not prove (a pop the analysis cannot follow, a stack that grows at each
// pass, a local past the locals, code past a ResumeUnwind that its paths never reached) runs in
// the loop that keeps the operand-stack and local tests: the loop without them hands it over at
// whichever such instruction it meets first. Both loops (the
// profile turns the hooks on) must agree on the result, the count of instructions, the point
// where the periodic check stops the run and the counts left behind.
#include "vm_test_support.h"

#include "bytecode/run_code.h"
#include "exec/vm/vm.h"

#include <string>

namespace vm_test {
namespace checked_runs_test {

using morvel::vm::VM;

class CheckedRunsTest : public CountedTest {};

bool runs_checked(const CodeRef& code) {
    return code->run_code()[0].op == morvel::compiler::as_opcode(morvel::compiler::InternalOp::CheckedOnly);
}

// n = `passes`; do { push n; n = n - 1 } while n: the stack holds passes, ..., 1 at the end,
// deeper than the room a frame without a verified depth starts with; the top two are added.
CodeRef growing_stack(int64_t passes) {
    Assembler code;
    code.load_int(passes).store_local("n");
    const uint32_t head = code.here();
    code.load_local("n").load_local("n").load_int(1).op(OpCode::Sub).store_local("n");
    code.load_local("n").op(OpCode::JumpIfTrue, head);
    code.op(OpCode::Add).op(OpCode::Halt);
    number_positions(code);
    return code.build();
}

// i = 0; while i < 4 { i = i + 1 }; i, a loop of grouped members (compare and jump, add and
// store), which the checked loop runs one by one. `hostile` adds a counted word passed through a
// local past the locals (its store drops it, its load reads nil) and a pop of the empty stack.
CodeRef counting_to_four(bool hostile) {
    Assembler code;
    code.load_int(0).store_local("i");
    if (hostile) code.load_const(big(3)).op(OpCode::StoreLocal, 50).op(OpCode::PopTop);
    const uint32_t head = code.here();
    code.load_local("i").load_int(4).op(OpCode::Lt);
    const uint32_t leave = code.jump(OpCode::JumpIfFalse);
    code.load_local("i").load_int(1).op(OpCode::Add).store_local("i").op(OpCode::Jump, head);
    code.patch(leave, code.here());
    if (hostile) code.op(OpCode::LoadLocal, 50).op(OpCode::PopTop);
    code.load_local("i").op(OpCode::Return);
    number_positions(code);
    return code.build();
}

// A ResumeUnwind with nothing to resume goes on to code the analysis never reached (it takes
// the ResumeUnwind as the end of the path), here a pop of the empty stack: the code is
// verified, and the loop without tests hands the frame over past the ResumeUnwind.
CodeRef past_a_resume_unwind() {
    Assembler code;
    code.load_int(1).op(OpCode::PopTop).op(OpCode::ResumeUnwind);
    code.op(OpCode::PopTop).op(OpCode::DupTop).op(OpCode::PopTop).load_int(7).op(OpCode::Return);
    number_positions(code);
    return code.build();
}

// The same where another path reaches the instruction past the ResumeUnwind one value deeper
// (the jump that the falsy constant does not take): the analysis proves a pop there, which the
// ResumeUnwind's own way would make on the empty stack; the loop hands the frame over at it.
CodeRef joined_past_a_resume_unwind() {
    Assembler code;
    code.load_int(1).load_int(0);
    const uint32_t deeper = code.jump(OpCode::JumpIfTrue);
    code.op(OpCode::PopTop).op(OpCode::ResumeUnwind);
    code.patch(deeper, code.here());
    code.op(OpCode::PopTop).load_int(8).op(OpCode::Return);
    number_positions(code);
    return code.build();
}

TEST_F(CheckedRunsTest, unproved_code_gives_the_same_outcome_in_both_loops) {
    struct Case {
        const char* what;
        CodeRef code;
        const char* result;
    };
    const Case cases[] = {
        {"a stack grown past the starting room", growing_stack(100), "3"},
        {"locals past the locals and a pop of nothing", counting_to_four(true), "4"},
        {"pops past a ResumeUnwind that goes on", past_a_resume_unwind(), "7"},
        {"a pop past a ResumeUnwind that goes on where another path is deeper", joined_past_a_resume_unwind(), "8"},
    };
    for (const Case& c : cases) {
        const Outcome fast = run_outcome(c.code, false);
        const Outcome stepped = run_outcome(c.code, true);
        EXPECT_EQ(fast.result, c.result) << c.what;
        EXPECT_EQ(stepped.result, c.result) << c.what;
        EXPECT_EQ(fast.instructions, stepped.instructions) << c.what;
        EXPECT_EQ(fast.position, stepped.position) << c.what;
    }
}

TEST_F(CheckedRunsTest, code_is_proved_only_where_the_verifier_proves_it) {
    EXPECT_TRUE(runs_checked(growing_stack(3)));
    EXPECT_TRUE(runs_checked(counting_to_four(true)));
    EXPECT_FALSE(runs_checked(past_a_resume_unwind())) << "its paths are followed to the ResumeUnwind";
    EXPECT_FALSE(runs_checked(joined_past_a_resume_unwind()));
    EXPECT_FALSE(runs_checked(counting_to_four(false)));
}

TEST_F(CheckedRunsTest, the_stack_left_under_a_halt_of_unproved_code_is_all_there) {
    VM vm;
    TestHost host;
    auto result = run(vm, host, growing_stack(100));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(3));
    EXPECT_EQ(vm.halt_stack_depth, 98u) << "100 pushed, the top two added";
}

// The handing over at the point of attention: an interrupt at each of the first instructions
// stops both loops after exactly that many, the first of them before any instruction ran in the
// loop without tests.
TEST_F(CheckedRunsTest, the_periodic_check_stops_unproved_code_at_the_same_instruction) {
    expect_interrupts_stop_alike(growing_stack(10), 12);
    expect_interrupts_stop_alike(counting_to_four(true), 12);
    expect_interrupts_stop_alike(past_a_resume_unwind(), 6);
    expect_interrupts_stop_alike(joined_past_a_resume_unwind(), 6);
}

// The same loop with its locals in range and nothing the analysis cannot follow is proved: it
// runs without the tests, to the same result.
TEST_F(CheckedRunsTest, the_proved_twin_runs_without_the_tests) {
    EXPECT_EQ(run_outcome(counting_to_four(false), false).result, "4");
}

}  // namespace checked_runs_test
}  // namespace vm_test
