// The run form's groups (a few local, constant, operator and jump instructions done in one step)
// against the instruction-by-instruction run that hooks force (the profile here): the result,
// the error, the instruction count and the position must agree, whatever the operands are
// (small ints, the small-int edge, floats, big integers, strings, missing locals of code that was
// never verified) and wherever the periodic check falls.
#include "vm_test_support.h"

#include "bytecode/run_code.h"
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/scope_load_fast.h"
#include "exec/vm/vm.h"
#include "host/globals.h"
#include "host/standalone_host.h"
#include "runtime/name_map.h"
#include "runtime/native_closure_scope.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace vm_test {
namespace run_form_groups_test {

using morvel::vm::VM;

class RunFormGroupsTest : public CountedTest {};

Outcome agreed(const CodeRef& code) {
    const Outcome grouped = run_outcome(code, false);
    const Outcome stepped = run_outcome(code, true);
    EXPECT_EQ(grouped.result, stepped.result);
    EXPECT_EQ(grouped.instructions, stepped.instructions) << "every member of a group counts";
    EXPECT_EQ(grouped.position, stepped.position);
    return grouped;
}

// a = left; b = right; if <a cmp b (or the constant)> goes the jump's way: 2, else 1.
CodeRef compare_and_jump(const char* left, const char* right, OpCode compare, OpCode jump, bool right_is_local) {
    Assembler code;
    code.load_const(py_eval(left)).store_local("a");
    code.load_const(py_eval(right)).store_local("b");
    code.load_local("a");
    if (right_is_local) code.load_local("b");
    else code.load_const(py_eval(right));
    code.op(compare);
    const uint32_t branch = code.jump(jump);
    code.load_int(1).op(OpCode::Return);
    code.patch(branch, code.here());
    code.load_int(2).op(OpCode::Return);
    number_positions(code);
    return code.build();
}

TEST_F(RunFormGroupsTest, compare_and_jump_groups_agree_with_the_stepped_run) {
    struct Case {
        const char* left;
        const char* right;
        OpCode compare;
        OpCode jump;
        const char* expected;  // the same for a local and a constant right operand
    };
    const Case cases[] = {
        {"3", "5", OpCode::Lt, OpCode::JumpIfFalse, "1"},
        {"5", "3", OpCode::Lt, OpCode::JumpIfFalse, "2"},
        {"5", "5", OpCode::Le, OpCode::JumpIfFalse, "1"},
        {"6", "5", OpCode::Le, OpCode::JumpIfTrue, "1"},
        {"-4", "-5", OpCode::Gt, OpCode::JumpIfTrue, "2"},
        {"-5", "-5", OpCode::Ge, OpCode::JumpIfTrue, "2"},
        {"7", "7", OpCode::Eq, OpCode::JumpIfFalse, "1"},
        {"7", "8", OpCode::Ne, OpCode::JumpIfTrue, "2"},
        {"2**46 - 1", "-2**46", OpCode::Gt, OpCode::JumpIfFalse, "1"},
        {"2**46", "2**46 - 1", OpCode::Gt, OpCode::JumpIfFalse, "1"},
        {"2**70", "3", OpCode::Lt, OpCode::JumpIfFalse, "2"},
        {"3", "3.5", OpCode::Lt, OpCode::JumpIfFalse, "1"},
        {"3.0", "3", OpCode::Eq, OpCode::JumpIfTrue, "2"},
        {"None", "3", OpCode::Eq, OpCode::JumpIfFalse, "2"},
        {"'x'", "3", OpCode::Eq, OpCode::JumpIfFalse, "2"},
        {"'x'", "3", OpCode::Lt, OpCode::JumpIfFalse,
         "TypeError: '<' not supported between instances of 'str' and 'int'"},
        {"3", "'x'", OpCode::Ge, OpCode::JumpIfTrue,
         "TypeError: '>=' not supported between instances of 'int' and 'str'"},
    };
    for (const Case& c : cases) {
        for (bool right_is_local : {true, false}) {
            SCOPED_TRACE(std::string(c.left) + " against " + c.right + (right_is_local ? " (local)" : " (constant)"));
            const Outcome outcome = agreed(compare_and_jump(c.left, c.right, c.compare, c.jump, right_is_local));
            EXPECT_EQ(outcome.result, c.expected);
            if (outcome.result.starts_with("TypeError")) {
                EXPECT_EQ(outcome.position, 106u) << "at the comparison";
            }
        }
    }
}

// Every comparison before either truth jump, on small ints below, at and above each other and at
// the small-int edge: the group tests the relation the run form chose for the jump's kind, and
// the branch taken must be the stepped run's and the one the comparison itself decides.
TEST_F(RunFormGroupsTest, every_comparison_before_either_jump_takes_the_stepped_runs_branch) {
    struct Comparison {
        OpCode op;
        bool (*holds)(int64_t, int64_t);
    };
    const Comparison comparisons[] = {
        {OpCode::Eq, [](int64_t x, int64_t y) { return x == y; }}, {OpCode::Ne, [](int64_t x, int64_t y) { return x != y; }},
        {OpCode::Lt, [](int64_t x, int64_t y) { return x < y; }},  {OpCode::Le, [](int64_t x, int64_t y) { return x <= y; }},
        {OpCode::Gt, [](int64_t x, int64_t y) { return x > y; }},  {OpCode::Ge, [](int64_t x, int64_t y) { return x >= y; }},
    };
    const int64_t edge = (int64_t{1} << 46) - 1;
    const std::pair<int64_t, int64_t> operands[] = {{1, 2}, {2, 2}, {3, 2}, {-5, 5}, {0, -1}, {edge, -edge - 1}, {-edge - 1, edge}, {edge, edge}};
    for (const Comparison& comparison : comparisons) {
        for (OpCode jump : {OpCode::JumpIfFalse, OpCode::JumpIfTrue}) {
            for (const auto& [x, y] : operands) {
                for (bool right_is_local : {true, false}) {
                    SCOPED_TRACE(std::to_string(x) + " " + std::string(morvel::compiler::opcode_name(comparison.op)) + " " +
                                 std::to_string(y) + " then " + std::string(morvel::compiler::opcode_name(jump)) +
                                 (right_is_local ? " (local)" : " (constant)"));
                    const bool taken = comparison.holds(x, y) == (jump == OpCode::JumpIfTrue);
                    const Outcome outcome = agreed(compare_and_jump(std::to_string(x).c_str(), std::to_string(y).c_str(),
                                                                    comparison.op, jump, right_is_local));
                    EXPECT_EQ(outcome.result, taken ? "2" : "1");
                }
            }
        }
    }
}

// a = left; c = old; c = a <op> right (a constant or the local b); c
CodeRef combine_and_store(const char* left, const char* right, OpCode operation, bool right_is_local, const char* old) {
    Assembler code;
    code.load_const(py_eval(left)).store_local("a");
    code.load_const(py_eval(right)).store_local("b");
    code.load_const(py_eval(old)).store_local("c");
    code.load_local("a");
    if (right_is_local) code.load_local("b");
    else code.load_const(py_eval(right));
    code.op(operation).store_local("c");
    code.load_local("c").op(OpCode::Return);
    number_positions(code);
    return code.build();
}

// a = left; a <op> right, left on the stack for the return.
CodeRef combine(const char* left, const char* right, OpCode operation, bool right_is_local) {
    Assembler code;
    code.load_const(py_eval(left)).store_local("a");
    code.load_const(py_eval(right)).store_local("b");
    code.load_local("a");
    if (right_is_local) code.load_local("b");
    else code.load_const(py_eval(right));
    code.op(operation).op(OpCode::Return);
    number_positions(code);
    return code.build();
}

TEST_F(RunFormGroupsTest, arithmetic_groups_agree_with_the_stepped_run) {
    struct Case {
        const char* left;
        const char* right;
        OpCode operation;
        const char* expected;
    };
    const Case cases[] = {
        {"40", "2", OpCode::Add, "42"},
        {"-40", "2", OpCode::Sub, "-42"},
        {"-6", "7", OpCode::Mul, "-42"},
        {"2**46 - 1", "1", OpCode::Add, "70368744177664"},
        {"-2**46", "1", OpCode::Sub, "-70368744177665"},
        {"2**40", "2**6", OpCode::Mul, "70368744177664"},
        {"3037000500", "3037000500", OpCode::Mul, "9223372037000250000"},
        {"-2**46", "-2**46", OpCode::Mul, "4951760157141521099596496896"},
        {"2**80", "1", OpCode::Add, "1208925819614629174706177"},
        {"1", "0.5", OpCode::Add, "1.5"},
        {"1.5", "2", OpCode::Mul, "3.0"},
        {"'ab'", "2", OpCode::Mul, "abab"},
        {"-7", "2", OpCode::FloorDiv, "-4"},
        {"7", "-2", OpCode::FloorDiv, "-4"},
        {"-2**46", "-1", OpCode::FloorDiv, "70368744177664"},
        {"-7", "3", OpCode::Mod, "2"},
        {"7", "-3", OpCode::Mod, "-2"},
        {"-6", "3", OpCode::Mod, "0"},
        {"7.5", "2", OpCode::Mod, "1.5"},
        {"7", "0", OpCode::Mod, "ZeroDivisionError: integer division or modulo by zero"},
        {"7", "0", OpCode::FloorDiv, "ZeroDivisionError: integer division or modulo by zero"},
        {"'ab'", "1", OpCode::Add, "TypeError: can only concatenate str (not \"int\") to str"},
        {"1", "'ab'", OpCode::Sub, "TypeError: unsupported operand type(s) for -: 'int' and 'str'"},
    };
    for (const Case& c : cases) {
        for (bool right_is_local : {true, false}) {
            SCOPED_TRACE(std::string(c.left) + " and " + c.right + (right_is_local ? " (local)" : " (constant)"));
            const Outcome pushed = agreed(combine(c.left, c.right, c.operation, right_is_local));
            EXPECT_EQ(pushed.result, c.expected);
            if (pushed.result.find("Error") != std::string::npos) {
                EXPECT_EQ(pushed.position, 106u) << "at the operator";
            }
            for (const char* old : {"0", "'counted'", "2**90"}) {
                SCOPED_TRACE(std::string("stored over ") + old);
                const Outcome stored = agreed(combine_and_store(c.left, c.right, c.operation, right_is_local, old));
                EXPECT_EQ(stored.result, c.expected);
                if (stored.result.find("Error") != std::string::npos) {
                    EXPECT_EQ(stored.position, 108u) << "at the operator";
                }
            }
        }
    }
}

// Code from outside may name locals it does not have: a missing local reads nil and a store to
// one is dropped, grouped or not.
TEST_F(RunFormGroupsTest, locals_past_the_frame_behave_as_without_groups) {
    struct Case {
        const char* what;
        uint32_t read;    // slot of the first operand
        uint32_t second;  // slot of the second operand (a local) or ~0 for the constant 1
        OpCode operation;
        uint32_t store;   // slot stored to, or ~0 for a return of the result
        const char* expected;
    };
    constexpr uint32_t kConstant = ~0u;
    const Case cases[] = {
        {"nil + 1", 9, kConstant, OpCode::Add, kConstant,
         "TypeError: unsupported operand type(s) for +: 'NoneType' and 'int'"},
        {"a + nil", 0, 9, OpCode::Add, kConstant,
         "TypeError: unsupported operand type(s) for +: 'int' and 'NoneType'"},
        {"nil < 1", 9, kConstant, OpCode::Lt, kConstant,
         "TypeError: '<' not supported between instances of 'NoneType' and 'int'"},
        {"a == nil", 0, 9, OpCode::Eq, kConstant, "2"},
        {"a + 1 into a missing slot", 0, kConstant, OpCode::Add, 9, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler code;
        code.load_int(5).store_local("a");
        code.op(OpCode::LoadLocal, c.read);
        if (c.second == kConstant) code.load_int(1);
        else code.op(OpCode::LoadLocal, c.second);
        code.op(c.operation);
        if (c.operation == OpCode::Lt || c.operation == OpCode::Eq) {
            const uint32_t branch = code.jump(OpCode::JumpIfFalse);
            code.load_int(1).op(OpCode::Return);
            code.patch(branch, code.here());
            code.load_int(2).op(OpCode::Return);
        } else if (c.store != kConstant) {
            code.op(OpCode::StoreLocal, c.store).load_local("a").op(OpCode::Return);
        } else {
            code.op(OpCode::Return);
        }
        number_positions(code);
        const Outcome outcome = agreed(code.build());
        EXPECT_EQ(outcome.result, c.expected);
    }
}

// i = start; while i < n { i = i + step }; i, with the limit in a local: every kind of group
// in one loop body.
CodeRef local_limit_loop(const char* limit, const char* start = "0") {
    Assembler code;
    code.load_const(py_eval(start)).store_local("i");
    code.load_const(py_eval(limit)).store_local("n");
    code.load_int(1).store_local("step");
    const uint32_t head = code.here();
    code.load_local("i").load_local("n").op(OpCode::Lt);
    const uint32_t leave = code.jump(OpCode::JumpIfFalse);
    code.load_local("i").load_local("step").op(OpCode::Add).store_local("i");
    code.op(OpCode::Jump, head);
    code.patch(leave, code.here());
    code.load_local("i").load_int(0).op(OpCode::Add).op(OpCode::Return);
    number_positions(code);
    return code.build();
}

TEST_F(RunFormGroupsTest, the_periodic_check_stops_grouped_loops_at_the_same_instruction) {
    CodeRef code = local_limit_loop("1000");
    expect_interrupts_stop_alike(code, 16);
}

// for i in 0..n: `if i < 3 { t = t + 1 }` as a statement, whose dropped value `dropped` is where
// the comparison's jump lands; `at_end` puts the dropped value last, right before the frame's end.
CodeRef jump_onto_dropped_value(const char* limit, const char* dropped, bool at_end) {
    Assembler code;
    code.load_int(0).store_local("i");
    code.load_int(0).store_local("t");
    code.load_const(py_eval(limit)).store_local("n");
    const uint32_t head = code.here();
    code.load_local("i").load_local("n").op(OpCode::Lt);
    const uint32_t leave = code.jump(OpCode::JumpIfFalse);
    code.load_local("i").load_int(3).op(OpCode::Lt);
    const uint32_t skip = code.jump(OpCode::JumpIfFalse);
    code.load_local("t").load_int(1).op(OpCode::Add).store_local("t");
    code.patch(skip, code.here());
    code.load_const(py_eval(dropped)).op(OpCode::PopTop);
    code.load_local("i").load_int(1).op(OpCode::Add).store_local("i");
    code.op(OpCode::Jump, head);
    code.patch(leave, code.here());
    code.load_local("t").load_local("i").op(OpCode::BuildList, 2).store_local("r");
    if (at_end) {
        code.load_local("r").load_local("i").load_int(0).op(OpCode::Lt);
        const uint32_t last = code.jump(OpCode::JumpIfFalse);
        code.op(OpCode::Return);
        code.patch(last, code.here());
        code.load_const(py_eval(dropped)).op(OpCode::PopTop);
    } else {
        code.load_local("r").op(OpCode::Return);
    }
    number_positions(code);
    return code.build();
}

// The jump's step runs the dropped value's group where it lands: the counts, the position and the
// periodic check at every instruction come out as on the stepped run; a value with a count (no
// group) and the dropped value right before the frame's end take their own roads.
TEST_F(RunFormGroupsTest, a_jump_onto_a_dropped_value_counts_it_as_the_stepped_run) {
    struct Case {
        const char* dropped;
        bool at_end;
    };
    // At the end, the frame's end hands back the list the jump left on the stack.
    const Case cases[] = {{"None", false}, {"7", false}, {"'text'", false}, {"None", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dropped) + (c.at_end ? " at the end" : ""));
        const CodeRef code = jump_onto_dropped_value("10", c.dropped, c.at_end);
        EXPECT_EQ(agreed(code).result, "[3, 10]");
        expect_interrupts_stop_alike(code, 130);
    }
}

TEST_F(RunFormGroupsTest, grouped_loops_count_every_instruction) {
    struct Case {
        const char* start;
        const char* limit;
        const char* expected;
    };
    const Case cases[] = {
        {"0", "0", "0"},
        {"0", "1", "1"},
        {"0", "1000", "1000"},
        {"0", "2.5", "3"},
        {"0.5", "3", "3.5"},
        {"2**46 - 3", "2**46 + 2", "70368744177666"},
        {"2**80", "2**80 + 2", "1208925819614629174706178"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.limit);
        EXPECT_EQ(agreed(local_limit_loop(c.limit, c.start)).result, c.expected);
    }
    // Past a check boundary without an interrupt: the run goes on with the count exact.
    CodeRef code = local_limit_loop("300");
    const Outcome grouped = run_outcome(code, false, morvel::vm::kCheckIntervalMask - 5);
    const Outcome stepped = run_outcome(code, true, morvel::vm::kCheckIntervalMask - 5);
    EXPECT_EQ(grouped.result, "300");
    EXPECT_EQ(grouped.instructions, stepped.instructions);
}

// A jump into the middle of a group runs the members from there one by one.
TEST_F(RunFormGroupsTest, a_jump_into_a_group_runs_its_later_members) {
    Assembler code;
    code.load_int(40).store_local("a");
    code.load_int(1);                      // left on the stack for the jump into the group
    const uint32_t into = code.jump(OpCode::Jump);
    code.load_local("a");
    const uint32_t second = code.here();
    code.load_int(2).op(OpCode::Add).op(OpCode::Return);
    code.patch(into, second);
    number_positions(code);
    const Outcome outcome = agreed(code.build());
    EXPECT_EQ(outcome.result, "3");
}

// Bytes that are no public opcode (the internal ones among them) fail as invalid, also with
// hooks; code that runs past its last instruction ends its frame with the top of its stack.
TEST_F(RunFormGroupsTest, internal_bytes_from_outside_are_invalid_and_the_frame_end_is_no_instruction) {
    for (uint32_t byte : {0u, 100u, 101u, 113u, 121u, 200u, 255u}) {
        SCOPED_TRACE(byte);
        Assembler code;
        code.load_int(5).store_local("a");
        code.op(static_cast<OpCode>(byte), 0).load_int(1).op(OpCode::Add).op(OpCode::Return);
        number_positions(code);
        const Outcome outcome = agreed(code.build());
        EXPECT_EQ(outcome.result, "RuntimeError: WeirdError: invalid opcode byte " + std::to_string(byte));
        EXPECT_EQ(outcome.position, 102u);
    }
    Assembler code;
    code.load_int(5).store_local("a").load_local("a").load_int(2).op(OpCode::Mul);
    number_positions(code);
    const Outcome outcome = agreed(code.build());
    EXPECT_EQ(outcome.result, "10");
    EXPECT_EQ(outcome.instructions, 5u) << "a group counts its three members";
}

// Random straight-line code (forward jumps only) over three locals, slots past them, and
// constants of several kinds: grouped and stepped runs must agree on everything.
TEST_F(RunFormGroupsTest, random_code_agrees_with_the_stepped_run) {
    std::mt19937 random(1217);
    const OpCode operations[] = {OpCode::Add, OpCode::Sub, OpCode::Mul, OpCode::Mod, OpCode::FloorDiv,
                                 OpCode::Lt, OpCode::Ge, OpCode::Eq, OpCode::Ne};
    const char* const constants[] = {"0", "1", "-3", "7", "2**46 - 1", "2.5", "'s'", "None", "2**70"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Assembler code;
        code.local("a");
        code.local("b");
        code.local("c");
        std::vector<uint32_t> forward;
        const int length = 4 + static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) {
            switch (random() % 8) {
                case 0:
                case 1: code.op(OpCode::LoadLocal, random() % 4); break;  // slot 3 is past the locals
                case 2: code.load_const(py_eval(constants[random() % std::size(constants)])); break;
                case 3: code.op(operations[random() % std::size(operations)]); break;
                case 4: code.op(OpCode::StoreLocal, random() % 4); break;
                case 5: code.op(OpCode::DupTop); break;
                case 6: code.op(OpCode::PopTop); break;
                default: forward.push_back(code.jump(random() % 2 ? OpCode::JumpIfFalse : OpCode::JumpIfTrue)); break;
            }
        }
        for (uint32_t at : forward) code.patch(at, code.here());
        code.op(OpCode::Return);
        number_positions(code);
        agreed(code.build());
    }
}

// x = start; write-back; while x < limit { x = x + 1; write-back }; x, each write-back a local
// stored to its scope name (or the sum stored to the slot and the name at once, as a
// module-level assignment does), on a host whose globals the loop's own StoreScope writes.
TEST_F(RunFormGroupsTest, write_backs_to_the_scope_agree_with_the_stepped_run) {
    struct Case {
        const char* start;
        const char* limit;
        const char* expected;
    };
    const Case cases[] = {
        {"0", "50", "50"},
        {"2**46 - 3", "2**46 + 2", "70368744177666"},  // counted words from the fourth round on
        {"0.5", "3", "3.5"},
    };
    for (const Case& c : cases) {
        for (bool assigned : {false, true}) {
            SCOPED_TRACE(std::string(c.start) + (assigned ? ", the assignment's form" : ", the write-back's form"));
            Assembler code;
            code.local("x");
            code.load_const(py_eval(c.start)).store_local("x").load_local("x").store_scope("x");
            const uint32_t head = code.here();
            code.load_local("x").load_const(py_eval(c.limit)).op(OpCode::Lt);
            const uint32_t leave = code.jump(OpCode::JumpIfFalse);
            if (assigned) {
                // x = x + 1 at module level: the sum stored to the slot and to the name.
                code.load_local("x").load_int(1).op(OpCode::Add);
                code.op(OpCode::DupTop).store_local("x").store_scope("x").op(OpCode::Jump, head);
            } else {
                code.load_local("x").load_int(1).op(OpCode::Add).store_local("x");
                code.load_local("x").store_scope("x").op(OpCode::Jump, head);
            }
            code.patch(leave, code.here());
            code.load_local("x").op(OpCode::Halt);
            number_positions(code);
            CodeRef built = code.build();
            std::string results[2], hosted[2];
            uint64_t counts[2] = {}, stores[2] = {};
            for (int hooks = 0; hooks < 2; ++hooks) {
                VM vm;
                morvel::hosts::VMHost host(std::make_shared<morvel::hosts::Globals>(vm.struct_registry));
                vm.profile = hooks == 1;
                const uint64_t stores_before = morvel::vm::ops::scope_store_count();
                auto result = run(vm, host, built);
                ASSERT_TRUE(result.ok());
                results[hooks] = text_of(*result);
                release(vm, *result);
                stores[hooks] = morvel::vm::ops::scope_store_count() - stores_before;
                counts[hooks] = vm.instruction_count;
                auto held = host.globals()->get("x");
                ASSERT_TRUE(held.has_value());
                hosted[hooks] = text_of(*held);
            }
            EXPECT_EQ(results[0], c.expected);
            EXPECT_EQ(results[1], c.expected);
            EXPECT_EQ(hosted[0], c.expected);
            EXPECT_EQ(hosted[1], c.expected);
            EXPECT_EQ(counts[0], counts[1]);
            EXPECT_EQ(stores[0], stores[1]) << "every write-back is a store";
        }
    }
}

// a = left; n (read once, which remembers the answer); n = rebound (a store through the
// closure, when given); a <op> n, the last three members a group once the answer is proved.
// The frame's closure captured n = captured (nothing when null).
CodeRef combine_with_captured(const char* left, OpCode operation, const char* rebound) {
    Assembler code;
    code.load_const(py_eval(left)).store_local("a");
    code.load_scope("n").op(OpCode::PopTop);
    if (rebound != nullptr) code.load_const(py_eval(rebound)).store_scope("n");
    code.load_local("a").load_scope("n").op(operation).op(OpCode::Return);
    number_positions(code);
    return code.build();
}

struct CapturedRun {
    Outcome outcome;
    bool proved = false;  // whether the answer the group reads was proved before the group ran
};

CapturedRun run_with_captured(const CodeRef& code, const char* captured, bool hooks, uint64_t counter_start = 0,
                              bool interrupt = false) {
    VM vm;
    TestHost host;
    vm.profile = hooks;
    vm.instruction_count = counter_start;
    if (interrupt) vm.interrupt->store(true);
    auto closure = std::make_shared<morvel::vm::NativeClosureScope>(nullptr, vm.struct_registry);
    if (captured != nullptr) closure->capture("n", py_eval(captured));
    auto result = morvel::vm::vm_run_code(vm, code, {}, host, closure);
    CapturedRun run;
    // The group reads the answer the first load left, so after the run it still proves an entry
    // unless a change of shape came between (a captured word turned nil, the name missing).
    const uint32_t n = static_cast<uint32_t>(
        std::find(code->names().begin(), code->names().end(), "n") - code->names().begin());
    run.proved = code->name_load_answer(n).proved(morvel::vm::name_shape_epoch(), closure.get(), morvel::vm::ops::answer_names(vm)) != nullptr;
    run.outcome = outcome_of(vm, std::move(result), counter_start);
    return run;
}

TEST_F(RunFormGroupsTest, captured_arithmetic_groups_agree_with_the_stepped_run) {
    struct Case {
        const char* left;
        const char* captured;  // null: the closure holds no n
        const char* rebound;   // null: no store between the reads
        OpCode operation;
        const char* expected;
        bool proved;  // whether the group's answer holds for the grouped run's read
    };
    const Case cases[] = {
        {"40", "2", nullptr, OpCode::Add, "42", true},
        {"-40", "2", nullptr, OpCode::Sub, "-42", true},
        {"-6", "7", nullptr, OpCode::Mul, "-42", true},
        {"2**46 - 1", "1", nullptr, OpCode::Add, "70368744177664", true},
        {"-2**46", "1", nullptr, OpCode::Sub, "-70368744177665", true},
        {"3037000500", "3037000500", nullptr, OpCode::Mul, "9223372037000250000", true},
        {"1", "2**80", nullptr, OpCode::Add, "1208925819614629174706177", true},
        {"2**80", "1", nullptr, OpCode::Sub, "1208925819614629174706175", true},
        {"1", "0.5", nullptr, OpCode::Add, "1.5", true},
        {"'ab'", "2", nullptr, OpCode::Mul, "abab", true},
        {"2", "'ab'", nullptr, OpCode::Mul, "abab", true},
        {"'ab'", "1", nullptr, OpCode::Add, "TypeError: can only concatenate str (not \"int\") to str", true},
        {"1", "'ab'", nullptr, OpCode::Sub, "TypeError: unsupported operand type(s) for -: 'int' and 'str'", true},
        // A store in place through the closure keeps the answer, and the group reads the new word.
        {"40", "2", "5", OpCode::Add, "45", true},
        {"40", "2", "'s'", OpCode::Add, "TypeError: unsupported operand type(s) for +: 'int' and 'str'", true},
        // A captured word rebound to None is still the closure's binding: the group reads None.
        {"40", "2", "None", OpCode::Add, "TypeError: unsupported operand type(s) for +: 'int' and 'NoneType'", true},
        {"40", nullptr, nullptr, OpCode::Add, "NameError: n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " with " + (c.captured ? c.captured : "nothing") + " captured" +
                     (c.rebound ? std::string(", rebound to ") + c.rebound : std::string()));
        const CodeRef code = combine_with_captured(c.left, c.operation, c.rebound);
        EXPECT_EQ(static_cast<uint8_t>(code->run_code()[code->bytecode().size() - 4].op),
                  static_cast<uint8_t>(c.operation == OpCode::Add   ? morvel::compiler::InternalOp::LocalScopeAdd
                                       : c.operation == OpCode::Sub ? morvel::compiler::InternalOp::LocalScopeSub
                                                                    : morvel::compiler::InternalOp::LocalScopeMul));
        const CapturedRun grouped = run_with_captured(code, c.captured, false);
        const CapturedRun stepped = run_with_captured(code, c.captured, true);
        EXPECT_EQ(grouped.outcome.result, c.expected);
        EXPECT_EQ(grouped.outcome.result, stepped.outcome.result);
        EXPECT_EQ(grouped.outcome.instructions, stepped.outcome.instructions) << "every member of a group counts";
        EXPECT_EQ(grouped.outcome.position, stepped.outcome.position);
        EXPECT_EQ(grouped.proved, c.proved);
        if (c.proved && grouped.outcome.result.find("Error") != std::string::npos) {
            EXPECT_EQ(grouped.outcome.position, code->bytecode().size() - 2 + 100u) << "at the operator";
        }
    }
}

// i = 0; n read once; while i < 1000 { i = i + n }, n captured: whichever instruction crosses
// the periodic check with an interrupt pending, the grouped and the stepped run stop there.
TEST_F(RunFormGroupsTest, the_periodic_check_stops_a_captured_group_at_the_same_instruction) {
    Assembler code;
    code.load_int(0).store_local("i");
    code.load_scope("n").op(OpCode::PopTop);
    const uint32_t head = code.here();
    code.load_local("i").load_int(1000).op(OpCode::Lt);
    const uint32_t leave = code.jump(OpCode::JumpIfFalse);
    code.load_local("i").load_scope("n").op(OpCode::Add).store_local("i");
    code.op(OpCode::Jump, head);
    code.patch(leave, code.here());
    code.load_local("i").op(OpCode::Return);
    number_positions(code);
    const CodeRef built = code.build();
    EXPECT_EQ(run_with_captured(built, "1", false).outcome.result, "1000");
    for (uint64_t before = 1; before <= 16; ++before) {
        SCOPED_TRACE(before);
        const uint64_t start = morvel::vm::kCheckIntervalMask + 1 - before;
        const CapturedRun grouped = run_with_captured(built, "1", false, start, true);
        const CapturedRun stepped = run_with_captured(built, "1", true, start, true);
        EXPECT_EQ(grouped.outcome.result, "Interrupted: ");
        EXPECT_EQ(stepped.outcome.result, grouped.outcome.result);
        EXPECT_EQ(grouped.outcome.instructions, before);
        EXPECT_EQ(stepped.outcome.instructions, before);
        EXPECT_EQ(grouped.outcome.position, stepped.outcome.position);
    }
}

}  // namespace run_form_groups_test
}  // namespace vm_test
