// The run form's result-and-return groups (a local, a constant or the sum of two results, an
// optional body PopBlock, then Return) against the instruction-by-instruction run that the
// profile forces: the same results with every kind of word and its counts given back, sums at
// and past the small-int edge, the same instruction count and position, the same call records
// and frames after an error, a finally handler that runs after the result, and the members run
// one by one where a jump lands between them, a block is open or the depth limit stops a
// recursion; the periodic check at every instruction of the sums.
#include "call_test_support.h"

#include "bytecode/run_code.h"
#include "exec/vm/vm.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vm_test {
namespace result_return_groups_test {

using morvel::compiler::InternalOp;
using morvel::vm::VM;

class ResultReturnGroupsTest : public CountedTest {};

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

// `f(x)`: its parameter or `constant` handed back, inside the body block a compiler makes
// (`PushBlock` past the last local, `PopBlock`) when `block` is set.
CodeRef one_expression(bool block, const char* constant) {
    Assembler f("f");
    f.local("x");
    f.params(1);
    if (block) f.op(OpCode::PushBlock, 1);
    if (constant != nullptr) f.load_const(py_eval(constant));
    else f.load_local("x");
    if (block) f.op(OpCode::PopBlock);
    f.op(OpCode::Return);
    number_positions(f, 10);
    return f.build();
}

// Calls `f` once for each argument and returns the results in a list.
CodeRef calling(CodeRef f, const std::vector<const char*>& arguments) {
    Assembler m;
    make_function(m, std::move(f), "f");
    m.store_scope("f");
    for (const char* argument : arguments) m.load_scope("f").load_const(py_eval(argument)).op(OpCode::Call, 1);
    m.op(OpCode::BuildList, static_cast<uint32_t>(arguments.size())).store_local("all");
    m.load_local("all").op(OpCode::Return);
    number_positions(m, 100);
    return m.build();
}

TEST_F(ResultReturnGroupsTest, the_run_form_groups_a_result_and_its_return) {
    struct Case {
        bool block;
        const char* constant;
        InternalOp group;
    };
    const Case cases[] = {
        {false, nullptr, InternalOp::LocalReturn},
        {true, nullptr, InternalOp::LocalBlockReturn},
        {false, "5", InternalOp::ConstReturn},
        {true, "'w'", InternalOp::ConstBlockReturn},
    };
    for (const Case& c : cases) {
        CodeRef f = one_expression(c.block, c.constant);
        const size_t first = c.block ? 1 : 0;
        EXPECT_EQ(static_cast<uint8_t>(f->run_code()[first].op), static_cast<uint8_t>(c.group));
        EXPECT_EQ(morvel::compiler::internal_members(static_cast<uint8_t>(c.group)), c.block ? 3u : 2u);
        // The later members keep their public bytes.
        EXPECT_EQ(f->run_code()[first + 1].op, c.block ? OpCode::PopBlock : OpCode::Return);
    }
}

TEST_F(ResultReturnGroupsTest, results_of_every_kind_agree_with_the_stepped_run) {
    const std::vector<const char*> arguments = {"3", "-2**46", "2**70", "'text'", "[1, 2]", "1.5", "None", "(1, 'a')"};
    struct Case {
        bool block;
        const char* constant;
        const char* expected;
    };
    const Case cases[] = {
        {false, nullptr, "[3, -70368744177664, 1180591620717411303424, 'text', [1, 2], 1.5, None, (1, 'a')]"},
        {true, nullptr, "[3, -70368744177664, 1180591620717411303424, 'text', [1, 2], 1.5, None, (1, 'a')]"},
        {false, "7", "[7, 7, 7, 7, 7, 7, 7, 7]"},
        {true, "'w'", "['w', 'w', 'w', 'w', 'w', 'w', 'w', 'w']"},
        {true, "2**80", "[1208925819614629174706176, 1208925819614629174706176, 1208925819614629174706176, "
                        "1208925819614629174706176, 1208925819614629174706176, 1208925819614629174706176, "
                        "1208925819614629174706176, 1208925819614629174706176]"},
        {false, "None", "[None, None, None, None, None, None, None, None]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.block ? "with" : "without") + " block, " + (c.constant ? c.constant : "the parameter"));
        const Outcome outcome =
            agreed(calling(one_expression(c.block, c.constant), arguments), 0, c.block ? arguments.size() : 0);
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_TRUE(outcome.records.empty());
    }
}

// The module's own last `LoadLocal; Return` has no caller: the run's result.
TEST_F(ResultReturnGroupsTest, a_group_in_the_outermost_frame_ends_the_run) {
    Assembler m;
    m.load_const(py_eval("'end'")).store_local("a");
    m.load_local("a").op(OpCode::Return);
    number_positions(m, 100);
    const Outcome outcome = agreed(m.build());
    EXPECT_EQ(outcome.result, "end");
    EXPECT_EQ(outcome.position, 103u) << "at the Return";
}

// A body whose block was opened (a local bound past the parameters keeps its PushBlock) runs
// the group's members one by one; so does a read of a slot past the frame.
TEST_F(ResultReturnGroupsTest, an_open_block_or_a_slot_past_the_frame_runs_the_members) {
    Assembler f("f");
    f.local("x");
    f.params(1);
    f.op(OpCode::PushBlock, 0);
    f.load_local("x").op(OpCode::PopBlock).op(OpCode::Return);
    number_positions(f, 10);
    EXPECT_EQ(agreed(calling(f.build(), {"4", "'s'"})).result, "[4, 's']");

    Assembler g("f");
    g.local("x");
    g.params(1);
    g.op(OpCode::LoadLocal, 9).op(OpCode::Return);
    number_positions(g, 10);
    EXPECT_EQ(agreed(calling(g.build(), {"4"})).result, "[None]");
}

// A jump onto the Return of a group hands back what the code before the jump left.
TEST_F(ResultReturnGroupsTest, a_jump_into_a_group_runs_its_later_members) {
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "with the PopBlock" : "without");
        Assembler f("f");
        f.local("x");
        f.params(1);
        f.load_int(40);
        const uint32_t into = f.jump(OpCode::Jump);
        f.load_local("x");
        if (block) f.op(OpCode::PopBlock);
        const uint32_t last = f.here();
        f.op(OpCode::Return);
        f.patch(into, last);
        number_positions(f, 10);
        EXPECT_EQ(agreed(calling(f.build(), {"1", "2"})).result, "[40, 40]");
    }
}

// Module code binding each function under its name, then handing back `f(argument)`.
CodeRef calling_f_once(const std::vector<std::pair<CodeRef, const char*>>& functions, const char* argument) {
    Assembler m;
    for (const auto& [code, name] : functions) {
        make_function(m, code, name);
        m.store_scope(name);
    }
    m.load_scope("f").load_const(py_eval(argument)).op(OpCode::Call, 1).op(OpCode::Return);
    number_positions(m, 100);
    return m.build();
}

// `f(n)`: n // 0 when n is 0, else f(n - 1) + 0 behind a one-expression helper `g` that returns its
// parameter: errors, records and the depth limit come out as on the stepped run.
TEST_F(ResultReturnGroupsTest, errors_records_and_the_depth_limit_agree_with_the_stepped_run) {
    Assembler g("g");
    g.local("x");
    g.params(1);
    g.load_local("x").op(OpCode::Return);
    number_positions(g, 10);

    Assembler f("f");
    f.local("n");
    f.params(1);
    f.load_local("n").load_int(0).op(OpCode::Eq);
    const uint32_t to_recursion = f.jump(OpCode::JumpIfFalse);
    f.load_local("n").load_int(0).op(OpCode::FloorDiv).op(OpCode::Return);
    f.patch(to_recursion, f.here());
    f.load_scope("g").load_scope("f").load_local("n").load_int(1).op(OpCode::Sub).op(OpCode::Call, 1);
    f.op(OpCode::Call, 1).op(OpCode::Return);
    number_positions(f, 30);
    const CodeRef g_code = g.build();
    const CodeRef f_code = f.build();

    struct Case {
        const char* depth;
        uint64_t limit;
        const char* expected_start;
    };
    const Case cases[] = {
        {"5", 0, "ZeroDivisionError"},
        {"'x'", 0, "TypeError"},
        {"40", 20, "FrameOverflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const Outcome outcome = agreed(calling_f_once({{g_code, "g"}, {f_code, "f"}}, c.depth), c.limit);
        EXPECT_TRUE(outcome.result.starts_with(c.expected_start)) << outcome.result;
    }

    // Caught, the error's records stay behind; later groups still return to the right frames.
    Assembler m;
    make_function(m, g_code, "g");
    m.store_scope("g");
    make_function(m, f_code, "f");
    m.store_scope("f");
    const uint32_t handler = m.jump(OpCode::SetupExcept);
    m.load_scope("f").load_int(3).op(OpCode::Call, 1).op(OpCode::PopTop).op(OpCode::PopHandler);
    const uint32_t after = m.jump(OpCode::Jump);
    m.patch(handler, m.here());
    m.op(OpCode::ClearException);
    m.patch(after, m.here());
    m.load_scope("g").load_int(8).op(OpCode::Call, 1).load_scope("g").load_const(py_eval("'z'")).op(OpCode::Call, 1);
    m.op(OpCode::BuildList, 2).op(OpCode::Return);
    number_positions(m, 100);
    EXPECT_EQ(agreed(m.build()).result, "[8, 'z']");
}

// `f(x)`: [x, x] built inside the body block and handed back by its PopBlock and Return, which
// the run form groups; `first_slot` 1 is the compilers' block past the last local (the plain
// call steps over it), 0 a block that saves x and stays open at the PopBlock.
CodeRef built_result(uint32_t first_slot) {
    Assembler f("f");
    f.local("x");
    f.params(1);
    f.op(OpCode::PushBlock, first_slot);
    f.load_local("x").load_local("x").op(OpCode::BuildList, 2);
    f.op(OpCode::PopBlock).op(OpCode::Return);
    number_positions(f, 10);
    return f.build();
}

TEST_F(ResultReturnGroupsTest, a_result_on_the_stack_returns_with_the_body_blocks_end) {
    const std::vector<const char*> arguments = {"3", "2**70", "'text'", "[1]", "None"};
    const char* const expected = "[[3, 3], [1180591620717411303424, 1180591620717411303424], ['text', 'text'], "
                                 "[[1], [1]], [None, None]]";
    for (uint32_t first_slot : {1u, 0u}) {
        SCOPED_TRACE(first_slot == 1 ? "no block open at the end" : "the block open at the end");
        const CodeRef f = built_result(first_slot);
        // A body block that saves x binds a local: its group is the clearing variant.
        const InternalOp group = first_slot == 1 ? InternalOp::BlockReturn : InternalOp::BlockClearReturn;
        EXPECT_EQ(static_cast<uint8_t>(f->run_code()[4].op), static_cast<uint8_t>(group));
        EXPECT_EQ(morvel::compiler::internal_members(static_cast<uint8_t>(group)), 2u);
        EXPECT_EQ(f->run_code()[5].op, OpCode::Return) << "the Return keeps its public byte";
        const Outcome outcome = agreed(calling(f, arguments), 0, first_slot == 1 ? arguments.size() : 0);
        EXPECT_EQ(outcome.result, expected);
        EXPECT_TRUE(outcome.records.empty());
    }
    // A finally handler of the body still runs when the grouped return hands the result back.
    Assembler g("f");
    g.local("x");
    g.params(1);
    const uint32_t handler = g.jump(OpCode::SetupFinally);
    g.load_local("x").load_int(1).op(OpCode::Add);
    g.op(OpCode::PopBlock).op(OpCode::Return);
    g.patch(handler, g.here());
    g.load_const(py_eval("'finally ran'")).op(OpCode::Return);
    number_positions(g, 10);
    EXPECT_EQ(agreed(calling(g.build(), {"1", "41"})).result, "['finally ran', 'finally ran']");
}

// Random bodies of loads, block starts and ends, returns and jumps (never starting with a block,
// so that no call steps over one), each called three times: the same as the stepped run.
TEST_F(ResultReturnGroupsTest, random_bodies_agree_with_the_stepped_run) {
    std::mt19937 random(1412);
    const char* const constants[] = {"0", "7", "2**70", "'s'", "None", "[1]"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Assembler f("f");
        f.local("x");
        f.local("y");
        f.params(1);
        f.op(OpCode::Nop);
        std::vector<uint32_t> forward;
        const int length = 2 + static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k) {
            switch (random() % 8) {
                case 0:
                case 1: f.op(OpCode::LoadLocal, random() % 3); break;  // slot 2 is past the locals
                case 2: f.load_const(py_eval(constants[random() % std::size(constants)])); break;
                case 3: f.op(OpCode::PushBlock, random() % 3); break;
                case 4: f.op(OpCode::PopBlock); break;
                case 5: f.op(OpCode::Return); break;
                case 6: f.op(OpCode::StoreLocal, random() % 2); break;
                default: forward.push_back(f.jump(random() % 2 ? OpCode::JumpIfFalse : OpCode::Jump)); break;
            }
        }
        // Forward only, onto the end or the instruction before it, so every run ends.
        for (uint32_t at : forward) f.patch(at, std::max(at + 1, f.here() - static_cast<uint32_t>(random() % 2)));
        f.op(OpCode::LoadLocal, 0).op(OpCode::Return);
        number_positions(f, 10);
        agreed(calling(f.build(), {"3", "'t'", "2**80"}));
    }
}

// --- the sum-and-return groups (Add, an optional PopBlock, Return) ---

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
CodeRef calling_with_pairs(CodeRef f, const std::vector<std::pair<const char*, const char*>>& arguments) {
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

TEST_F(ResultReturnGroupsTest, the_run_form_groups_a_sum_and_its_return) {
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

TEST_F(ResultReturnGroupsTest, sums_of_every_kind_agree_with_the_stepped_run) {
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
        const Outcome outcome = agreed(calling_with_pairs(summing(block), arguments), 0, block ? arguments.size() : 0);
        EXPECT_EQ(outcome.result, expected);
        EXPECT_TRUE(outcome.records.empty());
    }
}

TEST_F(ResultReturnGroupsTest, an_operand_of_no_sum_fails_at_the_add_with_its_records) {
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "with the PopBlock" : "without");
        const Outcome outcome = agreed(calling_with_pairs(summing(block), {{"1", "2"}, {"1", "'one'"}}), 0, block ? 2 : 0);
        EXPECT_TRUE(outcome.result.starts_with("TypeError")) << outcome.result;
        EXPECT_EQ(outcome.position, block ? 14u : 13u) << "at the Add";
    }
}

// A finally handler open at the sum: the group pushes the sum and the Return finds the handler,
// whose own Return hands back its value; with no handler left the sum returns.
TEST_F(ResultReturnGroupsTest, a_finally_handler_runs_after_the_sum) {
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
    EXPECT_EQ(agreed(calling_with_pairs(code, {{"1", "41"}, {"'a'", "'b'"}})).result, "['finally ran', 'finally ran']");
}

// A block that saved a local stays open at the PopBlock, and a jump onto the group's Return
// hands back what the code before the jump left: both run the members one by one.
TEST_F(ResultReturnGroupsTest, an_open_block_or_a_jump_between_the_members_runs_them_one_by_one) {
    Assembler f("f");
    f.local("a");
    f.local("b");
    f.params(2);
    f.op(OpCode::PushBlock, 0);
    f.load_local("a").op(OpCode::Nop).load_local("b").op(OpCode::Add).op(OpCode::PopBlock).op(OpCode::Return);
    number_positions(f, 10);
    EXPECT_EQ(agreed(calling_with_pairs(f.build(), {{"4", "5"}, {"'s'", "'t'"}})).result, "[9, 'st']");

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
        EXPECT_EQ(agreed(calling_with_pairs(g.build(), {{"1", "2"}})).result, "[40]");
    }
}

// `f(n)`: 0 at n == 0, else f(n - 1) + n, each level's sum handed back by the group: the depth
// limit, and an operand of no sum at the bottom of the recursion.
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

TEST_F(ResultReturnGroupsTest, a_recursion_of_sums_agrees_with_the_stepped_run) {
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
        const Outcome outcome = agreed(calling_f_once({{f, "f"}}, c.n), c.limit);
        EXPECT_TRUE(outcome.result.starts_with(c.expected)) << outcome.result;
    }
}

TEST_F(ResultReturnGroupsTest, a_periodic_check_anywhere_in_the_calls_stops_both_runs_alike) {
    // Without the body block, which the stepped run counts and the plain call steps over.
    expect_interrupts_stop_alike(calling_with_pairs(summing(false), {{"2", "3"}, {"2**46 - 1", "1"}, {"'a'", "'b'"}}), 30);
}

}  // namespace result_return_groups_test
}  // namespace vm_test
