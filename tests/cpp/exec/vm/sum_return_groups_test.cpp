// The run form's sum-and-return groups (Add, an optional body PopBlock, then Return) against the
// instruction-by-instruction run that the profile forces: the same results for operands of every
// kind, sums at and past the small-int edge, the same instruction count, position, call records
// and frames after an error, a finally handler that runs after the sum, an open block, a jump
// between the members, the depth limit and a periodic check at every instruction.
#include "call_test_support.h"

#include "bytecode/run_code.h"
#include "exec/vm/vm.h"

#include <string>
#include <utility>
#include <vector>

namespace vm_test {
namespace sum_return_groups_test {

using morvel::compiler::InternalOp;
using morvel::vm::VM;

class SumReturnGroupsTest : public CountedTest {};

Outcome run_code(const CodeRef& code, bool hooks, uint64_t depth_limit = 0) {
    VM vm;
    TestHost host;
    vm.profile = hooks;
    if (depth_limit != 0) vm.frame_depth_limit = depth_limit;
    auto result = run(vm, host, code);
    return outcome_of(vm, std::move(result));
}

// `idle_entries`: the body blocks the plain calls stepped over, which the stepped run counts.
Outcome agreed(const CodeRef& code, uint64_t depth_limit = 0, uint64_t idle_entries = 0) {
    const Outcome grouped = run_code(code, false, depth_limit);
    const Outcome stepped = run_code(code, true, depth_limit);
    EXPECT_EQ(grouped.result, stepped.result);
    EXPECT_EQ(grouped.instructions + idle_entries, stepped.instructions) << "every member of a group counts";
    EXPECT_EQ(grouped.position, stepped.position);
    EXPECT_EQ(grouped.records, stepped.records);
    EXPECT_EQ(grouped.frames, stepped.frames);
    return grouped;
}

// `f(a, b)`: a + b handed back, inside the body block a compiler makes (`PushBlock` past the last
// local, `PopBlock`) when `block` is set. The Nop keeps the loads out of the two-locals group, so
// the Add starts a group of its own.
CodeRef summing(bool block) {
    Assembler f("f");
    f.local("a");
    f.local("b");
    f.params(2);
    if (block) f.op(OpCode::PushBlock, 2);
    f.load_local("a").op(OpCode::Nop).load_local("b").op(OpCode::Add);
    if (block) f.op(OpCode::PopBlock);
    f.op(OpCode::Return);
    number_positions(f, 10);
    return f.build();
}

// Calls `f` once for each pair of arguments and returns the results in a list.
CodeRef calling(CodeRef f, const std::vector<std::pair<const char*, const char*>>& arguments) {
    Assembler m;
    make_function(m, std::move(f), "f");
    m.store_scope("f");
    for (const auto& [a, b] : arguments) {
        m.load_scope("f").load_const(py_eval(a)).load_const(py_eval(b)).op(OpCode::Call, 2);
    }
    m.op(OpCode::BuildList, static_cast<uint32_t>(arguments.size())).store_local("all");
    m.load_local("all").op(OpCode::Return);
    number_positions(m, 100);
    return m.build();
}

TEST_F(SumReturnGroupsTest, the_run_form_groups_a_sum_and_its_return) {
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "with the PopBlock" : "without");
        const CodeRef f = summing(block);
        const InternalOp group = block ? InternalOp::AddBlockReturn : InternalOp::AddReturn;
        const size_t at = block ? 4 : 3;
        EXPECT_EQ(static_cast<uint8_t>(f->run_code()[at].op), static_cast<uint8_t>(group));
        EXPECT_EQ(morvel::compiler::internal_members(static_cast<uint8_t>(group)), block ? 3u : 2u);
        EXPECT_EQ(f->run_code()[at + 1].op, block ? OpCode::PopBlock : OpCode::Return) << "later members stay public";
    }
}

TEST_F(SumReturnGroupsTest, sums_of_every_kind_agree_with_the_stepped_run) {
    const std::vector<std::pair<const char*, const char*>> arguments = {
        {"2", "3"},           {"-7", "4"},          {"2**46 - 1", "1"},   {"-2**46", "-1"},   {"2**46 - 1", "2**46 - 1"},
        {"2**45", "2**45 - 1"}, {"2**70", "1"},      {"-2**70", "2**70"}, {"1.5", "2"},        {"True", "True"},
        {"'ab'", "'cd'"},     {"[1]", "[2, 3]"},    {"(1,)", "('a',)"},
    };
    const char* const expected =
        "[5, -3, 70368744177664, -70368744177665, 140737488355326, 70368744177663, 1180591620717411303425, 0, "
        "3.5, 2, 'abcd', [1, 2, 3], (1, 'a')]";
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "with the PopBlock" : "without");
        const Outcome outcome = agreed(calling(summing(block), arguments), 0, block ? arguments.size() : 0);
        EXPECT_EQ(outcome.result, expected);
        EXPECT_TRUE(outcome.records.empty());
    }
}

TEST_F(SumReturnGroupsTest, an_operand_of_no_sum_fails_at_the_add_with_its_records) {
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "with the PopBlock" : "without");
        const Outcome outcome = agreed(calling(summing(block), {{"1", "2"}, {"1", "'one'"}}), 0, block ? 2 : 0);
        EXPECT_TRUE(outcome.result.starts_with("TypeError")) << outcome.result;
        EXPECT_EQ(outcome.position, block ? 14u : 13u) << "at the Add";
    }
}

// A finally handler open at the sum: the group pushes the sum and the Return finds the handler,
// whose own Return hands back its value; with no handler left the sum returns.
TEST_F(SumReturnGroupsTest, a_finally_handler_runs_after_the_sum) {
    Assembler f("f");
    f.local("a");
    f.local("b");
    f.params(2);
    const uint32_t handler = f.jump(OpCode::SetupFinally);
    f.load_local("a").op(OpCode::Nop).load_local("b").op(OpCode::Add).op(OpCode::Return);
    f.patch(handler, f.here());
    f.load_const(py_eval("'finally ran'")).op(OpCode::Return);
    number_positions(f, 10);
    const CodeRef code = f.build();
    EXPECT_EQ(static_cast<uint8_t>(code->run_code()[4].op), static_cast<uint8_t>(InternalOp::AddReturn));
    EXPECT_EQ(agreed(calling(code, {{"1", "41"}, {"'a'", "'b'"}})).result, "['finally ran', 'finally ran']");
}

// A block that saved a local stays open at the PopBlock, and a jump onto the group's Return
// hands back what the code before the jump left: both run the members one by one.
TEST_F(SumReturnGroupsTest, an_open_block_or_a_jump_between_the_members_runs_them_one_by_one) {
    Assembler f("f");
    f.local("a");
    f.local("b");
    f.params(2);
    f.op(OpCode::PushBlock, 0);
    f.load_local("a").op(OpCode::Nop).load_local("b").op(OpCode::Add).op(OpCode::PopBlock).op(OpCode::Return);
    number_positions(f, 10);
    EXPECT_EQ(agreed(calling(f.build(), {{"4", "5"}, {"'s'", "'t'"}})).result, "[9, 'st']");

    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "with the PopBlock" : "without");
        Assembler g("f");
        g.local("a");
        g.local("b");
        g.params(2);
        g.load_int(40);
        const uint32_t into = g.jump(OpCode::Jump);
        g.load_local("a").op(OpCode::Nop).load_local("b").op(OpCode::Add);
        if (block) g.op(OpCode::PopBlock);
        const uint32_t last = g.here();
        g.op(OpCode::Return);
        g.patch(into, last);
        number_positions(g, 10);
        EXPECT_EQ(agreed(calling(g.build(), {{"1", "2"}})).result, "[40]");
    }
}

// `f(n)`: 0 at n == 0, else f(n - 1) + n, each level's sum handed back by the group: results past
// the small ints, the depth limit, and an operand of no sum deep in the recursion.
CodeRef summing_down() {
    Assembler f("f");
    f.local("n");
    f.params(1);
    f.load_local("n").load_int(0).op(OpCode::Eq);
    const uint32_t to_recursion = f.jump(OpCode::JumpIfFalse);
    f.load_int(0).op(OpCode::Return);
    f.patch(to_recursion, f.here());
    f.load_scope("f").load_local("n").load_int(1).op(OpCode::Sub).op(OpCode::Call, 1);
    f.load_local("n").op(OpCode::Add).op(OpCode::Return);
    number_positions(f, 30);
    return f.build();
}

TEST_F(SumReturnGroupsTest, a_recursion_of_sums_agrees_with_the_stepped_run) {
    struct Case {
        const char* n;
        uint64_t limit;
        const char* expected;
    };
    const Case cases[] = {
        {"0", 0, "0"},
        {"100", 0, "5050"},
        {"40", 20, "FrameOverflow"},
        {"'x'", 0, "TypeError"},
    };
    const CodeRef f = summing_down();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Assembler m;
        make_function(m, f, "f");
        m.store_scope("f");
        m.load_scope("f").load_const(py_eval(c.n)).op(OpCode::Call, 1).op(OpCode::Return);
        number_positions(m, 100);
        const Outcome outcome = agreed(m.build(), c.limit);
        EXPECT_TRUE(outcome.result.starts_with(c.expected)) << outcome.result;
    }
}

TEST_F(SumReturnGroupsTest, a_periodic_check_anywhere_in_the_calls_stops_both_runs_alike) {
    // Without the body block, which the stepped run counts and the plain call steps over.
    expect_interrupts_stop_alike(calling(summing(false), {{"2", "3"}, {"2**46 - 1", "1"}, {"'a'", "'b'"}}), 30);
}

}  // namespace sum_return_groups_test
}  // namespace vm_test
