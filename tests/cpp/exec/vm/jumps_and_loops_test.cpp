// Jumps, range loops and loops over Python iterables.
#include "vm_test_support.h"

#include "values/value_ops.h"

#include "values/struct_registry.h"

namespace vm_test {
namespace {

using morvel::vm::VM;

// Hand-assembled bytecode runs on a fresh VM and TestHost to pin what jump and loop opcodes do to
// control flow and to the stack. For conditional jumps, run_jump works out from the result and the
// depth Halt leaves whether the jump was taken and whether the tested value stayed. Integer ranges
// use a pair of opcodes: ForRangeInt tests at the header, ForRangeStep adds and goes back, and
// run_range reads the rounds off the host's stores. Python iterables go through GetIter and then
// ForIter. Forward jumps are emitted first and patched once the destination offset is known,
// before the code is built.
class JumpsAndLoopsTest : public CountedTest {};

// Runs: push the marker -1, push `tested`, the jump to END, push 1, END: Halt. The values Halt
// left under the result tell whether the tested value stayed; the result is the top one.
struct JumpOutcome {
    bool taken;
    // Told apart by stack depth, not by the result, because a fall-through puts 1 on top in both
    // cases.
    bool kept;  // the tested value is still on the stack
};

// The small int 1 must not be passed as the tested value: if a taken jump kept it, the result
// would be 1 and read as a fall-through. The tested value is handed to the code's constants, so
// callers do not release it.
JumpOutcome run_jump(OpCode op, Value tested) {
    VM vm;
    TestHost host;
    Assembler code;
    code.load_int(-1).load_const(tested);
    // The destination is not known yet, so the jump's position is kept and patched after the push
    // of 1 has been emitted.
    uint32_t at = code.jump(op);
    code.load_int(1);
    code.patch(at, code.here());
    code.op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    EXPECT_TRUE(result.ok());
    // The failed expectation above does not stop the function, and an error holds no value to
    // read, so a plain "not taken, not kept" is returned.
    if (!result.ok()) return {};
    const uint64_t left = vm.halt_stack_depth;
    // Only the fall-through path pushes 1, so any other value on top means the jump skipped that
    // push.
    bool taken = *result != Value::small_int(1);
    // Taken and popped leaves -1 on top with 0 values under it; taken and kept leaves the tested
    // value over -1, so 1. After a fall-through, the 1 lies over -1 alone (depth 1) or over -1 and
    // the tested value (depth 2).
    bool kept = taken ? left == 1 : left == 2;
    // A kept operand can be the result, and it may be a counted value such as a big integer, so it
    // is given back only after the comparison above.
    release(vm, *result);
    return {taken, kept};
}

TEST_F(JumpsAndLoopsTest, conditional_jumps_follow_the_truth_of_the_value) {
    struct Case {
        OpCode op;
        Value tested;
        bool taken;
        bool kept;
    };
    // Minus zero compares equal to zero and so is false, though its bits are not those of 0.0; NaN
    // is not equal to zero and so is true. A truth test on the raw bits would get the first one
    // wrong.
    const Value neg_zero = Value::from_double(-0.0);
    const Value nan = Value::from_double(__builtin_nan(""));
    // The OrPop forms keep the operand only when they jump; the plain forms pop it either way. The
    // None forms ask for nil and not for truth, so 0 does not take JumpIfNone but does take
    // JumpIfNotNoneOrPop.
    const Case cases[] = {
        {OpCode::JumpIfFalse, Value::boolean(false), true, false},
        {OpCode::JumpIfFalse, Value::small_int(0), true, false},
        {OpCode::JumpIfFalse, Value::nil(), true, false},
        {OpCode::JumpIfFalse, neg_zero, true, false},
        {OpCode::JumpIfFalse, nan, false, false},
        {OpCode::JumpIfFalse, Value::small_int(2), false, false},
        {OpCode::JumpIfTrue, Value::boolean(true), true, false},
        {OpCode::JumpIfTrue, Value::small_int(0), false, false},
        {OpCode::JumpIfFalseOrPop, Value::small_int(0), true, true},
        {OpCode::JumpIfFalseOrPop, Value::small_int(3), false, false},
        {OpCode::JumpIfTrueOrPop, Value::small_int(3), true, true},
        {OpCode::JumpIfTrueOrPop, Value::nil(), false, false},
        {OpCode::JumpIfNone, Value::nil(), true, false},
        {OpCode::JumpIfNone, Value::small_int(0), false, false},
        {OpCode::JumpIfNotNoneOrPop, Value::small_int(0), true, true},
        {OpCode::JumpIfNotNoneOrPop, Value::nil(), false, false},
    };
    for (const Case& c : cases) {
        JumpOutcome outcome = run_jump(c.op, c.tested);
        EXPECT_EQ(outcome.taken, c.taken) << morvel::compiler::opcode_name(c.op) << " on " << std::hex << c.tested.bits;
        EXPECT_EQ(outcome.kept, c.kept) << morvel::compiler::opcode_name(c.op) << " on " << std::hex << c.tested.bits;
    }
}

// A target at or past the end of the code ends the frame there, with whatever the jump left on
// top as the result: taken straight, after an int comparison and by the compare-and-jump group.
TEST_F(JumpsAndLoopsTest, a_jump_past_the_end_ends_the_frame) {
    struct Case {
        const char* what;
        OpCode op;
        Value tested;
        int64_t result;  // the frame's top when it ends
    };
    // None of the expected results is 1, the value a fall-through would push, so a jump that was
    // not taken fails the comparison. The -1 rows are the jumps that pop their operand and uncover
    // the marker; Jump tests nothing and leaves the 5 where it was.
    const Case cases[] = {
        {"Jump", OpCode::Jump, Value::small_int(5), 5},
        {"JumpIfFalse", OpCode::JumpIfFalse, Value::boolean(false), -1},
        {"JumpIfTrue", OpCode::JumpIfTrue, Value::small_int(2), -1},
        {"JumpIfFalseOrPop", OpCode::JumpIfFalseOrPop, Value::small_int(0), 0},
        {"JumpIfTrueOrPop", OpCode::JumpIfTrueOrPop, Value::small_int(3), 3},
        {"JumpIfNone", OpCode::JumpIfNone, Value::nil(), -1},
        {"JumpIfNotNoneOrPop", OpCode::JumpIfNotNoneOrPop, Value::small_int(4), 4},
    };
    for (const Case& c : cases) {
        // The first three are distances from the end of the code, 0 being the offset just after
        // Halt. The last one is used as the target itself.
        for (uint32_t past : {0u, 1u, 1000u, 0xFFFFFFFFu}) {
            VM vm;
            TestHost host;
            Assembler code;
            code.load_int(-1).load_const(c.tested);
            const uint32_t at = code.jump(c.op);
            code.load_int(1).op(OpCode::Halt);
            // Adding 0xFFFFFFFF to here() would wrap in 32 bits to here() - 1, which is the Halt
            // and inside the code, so the largest target is passed unchanged.
            code.patch(at, past == 0xFFFFFFFFu ? past : code.here() + past);
            auto result = run(vm, host, code.build());
            ASSERT_TRUE(result.ok()) << c.what << " +" << past;
            EXPECT_EQ(*result, Value::small_int(c.result)) << c.what << " +" << past;
        }
    }
    // i < 7 then JumpIfTrue, as the stack's comparison and as the locals' group.
    for (bool grouped : {false, true}) {
        // Here 0 stands for the end of the code, worked out at the patch below; the other two are
        // absolute targets.
        for (uint32_t target : {0u, 1000u, 0xFFFFFFFFu}) {
            VM vm;
            TestHost host;
            Assembler code;
            code.load_int(3).store_local("i").load_int(-1);
            // Both forms compare 3 < 7. DupTop followed by PopTop changes nothing on the stack,
            // but it parts the load of the local from the load of 7, so the grouped sequence does
            // not appear and the comparison takes its operands from the stack.
            if (grouped) code.load_local("i").load_int(7);
            else code.load_local("i").op(OpCode::DupTop).op(OpCode::PopTop).load_int(7);
            code.op(OpCode::Lt);
            const uint32_t at = code.jump(OpCode::JumpIfTrue);
            code.load_int(1).op(OpCode::Halt);
            code.patch(at, target == 0 ? code.here() : target);
            auto result = run(vm, host, code.build());
            ASSERT_TRUE(result.ok()) << grouped << " " << target;
            // The comparison uses up both operands and the jump pops its outcome, so the marker is
            // what remains. A fall-through would give 1.
            EXPECT_EQ(*result, Value::small_int(-1)) << grouped << " " << target;
        }
    }
}

// An empty list and an empty string are false, while [0] is true because its length counts and not
// its item. The big integer is nonzero, so JumpIfTrueOrPop jumps and leaves it as the result.
TEST_F(JumpsAndLoopsTest, jumps_on_python_objects_use_python_truth) {
    EXPECT_TRUE(run_jump(OpCode::JumpIfFalse, py_eval("[]")).taken);
    EXPECT_FALSE(run_jump(OpCode::JumpIfFalse, py_eval("[0]")).taken);
    EXPECT_FALSE(run_jump(OpCode::JumpIfTrueOrPop, py_text("")).taken);
    JumpOutcome big_outcome = run_jump(OpCode::JumpIfTrueOrPop, big());
    EXPECT_TRUE(big_outcome.taken);
    EXPECT_TRUE(big_outcome.kept);
}

TEST_F(JumpsAndLoopsTest, a_raising_truth_test_is_an_error) {
    VM vm;
    TestHost host;
    Assembler code;
    code.load_const(py_eval("type('Bad', (), {'__bool__': lambda self: 1 // 0})()"));
    uint32_t at = code.jump(OpCode::JumpIfFalse);
    // The target is the very next instruction, so jumping and falling through both reach Halt. The
    // run can fail only through the exception raised by the truth test, whose kind must survive.
    code.patch(at, code.here());
    code.op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::ZeroDivisionError);
}

// With nothing to test, both opcodes behave as if they had found nil. Neither the jump nor the
// Halt that JumpIfNone then reaches with an empty stack is an error.
TEST_F(JumpsAndLoopsTest, jumps_on_empty_stacks) {
    // JumpIfNone jumps; JumpIfNotNoneOrPop falls through.
    for (OpCode op : {OpCode::JumpIfNone, OpCode::JumpIfNotNoneOrPop}) {
        VM vm;
        TestHost host;
        Assembler code;
        uint32_t at = code.jump(op);
        code.load_int(1);
        code.patch(at, code.here());
        code.op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_TRUE(result.ok());
        // Two truth values are compared: the result must be 1 for the opcode that falls through
        // and must not be 1 for the one that jumps over the push.
        EXPECT_EQ(*result == Value::small_int(1), op == OpCode::JumpIfNotNoneOrPop) << morvel::compiler::opcode_name(op);
    }
}

TEST_F(JumpsAndLoopsTest, jump_if_true_on_a_lone_struct_frees_its_slot) {
    VM vm;
    TestHost host;
    morvel::values::StructRegistry& registry = vm.structs();
    uint32_t type = morvel::values::struct_registry_add_type(registry, morvel::values::StructType("Point", {"x"}));
    // The slot is allocated in the VM's own registry, since its index is passed to the run as the
    // argument p. Its field holds a counted big integer, which has to go when the struct goes.
    auto slot = morvel::values::struct_registry_alloc(registry, type, {big(1)});
    ASSERT_TRUE(slot.ok());
    Assembler code;
    code.load_local("p");
    uint32_t at = code.jump(OpCode::JumpIfTrue);
    code.load_int(0).op(OpCode::Halt);
    code.patch(at, code.here());
    code.load_int(1).op(OpCode::Halt);
    // Makes p, the one local, a parameter, so the struct passed to run lands in it.
    code.params(1);
    auto result = run(vm, host, code.build(), {Value::struct_slot(*slot)});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::small_int(1));
    // Zero live slots means that neither the operand popped by the jump nor the local p still
    // holds the struct after the frame has ended.
    EXPECT_EQ(morvel::values::struct_registry_live_count(registry), 0u) << "the struct and its big field are gone";
}

// i from `start` up to `stop` (or down with `descending`) by `step`: each round stores i to the
// scope name "seen". Returns the number of rounds and the last i stored.
struct RangeOutcome {
    size_t rounds = 0;
    // Empty when the loop body did not run, which keeps "no rounds" apart from a last value of 0.
    std::optional<int64_t> last;
};

RangeOutcome run_range(int64_t start, Value stop, bool descending, int8_t step) {
    VM vm;
    TestHost host;
    Assembler code;
    uint32_t i = code.local("i");
    uint32_t end = code.local("end");
    code.load_int(start).store_local("i").load_const(stop).store_local("end");
    uint32_t header = code.here();
    uint32_t loop = code.jump(OpCode::ForRangeInt);
    code.load_local("i").store_scope("seen");
    // The operand holds the local's slot in the top byte, the step in the next and the header
    // offset in the low 16 bits. The step goes through uint8_t so that -1 becomes 0xFF;
    // sign-extended, it would set the slot's bits as well.
    code.op(OpCode::ForRangeStep, (i << 24) | (static_cast<uint8_t>(step) << 16) | header);
    uint32_t exit = code.here();
    // The patch replaces the whole operand, not just a target: slot of i, slot of end, 0x8000 for
    // a descending loop, and the exit distance in the 15 bits below. The distance counts from the
    // header, whereas ForRangeStep names the header by its absolute offset.
    code.patch(loop, (i << 24) | (end << 16) | (descending ? 0x8000u : 0u) | (exit - header));
    code.op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    EXPECT_TRUE(result.ok());
    RangeOutcome outcome;
    // The body's store is the only scope store in this code, so the number of stores is the number
    // of rounds.
    outcome.rounds = host.stores.size();
    if (auto last = host.find("seen")) outcome.last = last->as_int();
    return outcome;
}

TEST_F(JumpsAndLoopsTest, range_loops_count_up_and_down_and_stop_on_non_ints) {
    struct Case {
        const char* what;
        int64_t start;
        Value stop;
        bool descending;
        int8_t step;
        size_t rounds;
        int64_t last;
    };
    // The stop is exclusive both ways and is tested before the first round. Step 3 from 0 below 10
    // stores 0, 3, 6 and 9, so 4 rounds ending in 9; from 3 down to 0 it stores 3, 2 and 1.
    const Case cases[] = {
        {"0 up to 5", 0, Value::small_int(5), false, 1, 5, 4},
        {"5 up to 5 exits at once", 5, Value::small_int(5), false, 1, 0, 0},
        {"descending 5 to 5 exits", 5, Value::small_int(5), true, -1, 0, 0},
        {"descending 6 to 5 runs once", 6, Value::small_int(5), true, -1, 1, 6},
        {"descending 3 to 0 by -1", 3, Value::small_int(0), true, -1, 3, 1},
        {"step 3 from 0 below 10", 0, Value::small_int(10), false, 3, 4, 9},
        {"a float end exits at once", 0, Value::from_double(3.0), false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        RangeOutcome outcome = run_range(c.start, c.stop, c.descending, c.step);
        EXPECT_EQ(outcome.rounds, c.rounds) << c.what;
        if (c.rounds > 0) {
            EXPECT_EQ(outcome.last, c.last) << c.what;
        } else {
            EXPECT_FALSE(outcome.last.has_value()) << c.what;
        }
    }
}

TEST_F(JumpsAndLoopsTest, for_range_step_counts_exactly_and_treats_a_non_int_as_zero) {
    struct Case {
        Value start;  // handed over
        int8_t step;
        std::string expected;
    };
    const int64_t max = morvel::values::layout::kIntMax;
    const Case cases[] = {
        {Value::small_int(0), -1, "-1"},
        {Value::nil(), 5, "5"},
        // Leaving the small-int range gives a big integer, not a wrapped counter.
        {Value::small_int(max), 1, std::to_string(max + 1)},
        {Value::small_int(morvel::values::layout::kIntMin), -1, std::to_string(morvel::values::layout::kIntMin - 1)},
        {big(0), 3, std::to_string((int64_t{1} << 50) + 3)},
        {morvel::values::value_from_i64(max + 1), -1, std::to_string(max)},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        uint32_t i = code.local("i");
        code.load_const(c.start).store_local("i");
        uint32_t step_at = code.here();
        // The back target is the next instruction instead of a loop header, so the step is applied
        // exactly once and its outcome can be read from the local.
        code.op(OpCode::ForRangeStep, (i << 24) | (static_cast<uint8_t>(c.step) << 16) | (step_at + 1));
        code.load_local("i").op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_TRUE(result.ok());
        // Compared as text because a result may be a small int or a big integer object, and two
        // equal big integers need not have equal words.
        EXPECT_EQ(text_of(*result), c.expected);
        release(vm, *result);
    }
}

TEST_F(JumpsAndLoopsTest, a_range_loop_over_big_integer_bounds_runs_every_round) {
    // for i in range(start, end) { total = total + 1 }, counting the rounds.
    struct Case {
        Value start;  // handed over
        Value end;    // handed over
        int64_t rounds;
    };
    const int64_t max = morvel::values::layout::kIntMax;
    // In the second row i takes max - 1, max and max + 1, so the counter turns into a big integer
    // during the loop and must still compare correctly with the end.
    const Case cases[] = {
        {big(0), big(3), 3},
        {Value::small_int(max - 1), morvel::values::value_from_i64(max + 2), 3},  // crosses the boundary
        {big(5), big(5), 0},
        {Value::small_int(0), Value::from_double(3.0), 0},  // a non-integer bound ends the loop
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        uint32_t i = code.local("i");
        uint32_t end = code.local("end");
        code.load_int(0).store_local("total");
        code.load_const(c.start).store_local("i").load_const(c.end).store_local("end");
        uint32_t header = code.here();
        // Counted by hand: ForRangeInt, the four instructions that add to total, and ForRangeStep
        // make six. The assertion below stops the test if the assembler emits a different number.
        uint32_t exit_distance = 6;
        code.op(OpCode::ForRangeInt, (i << 24) | (end << 16) | exit_distance);
        code.load_local("total").load_int(1).op(OpCode::Add).store_local("total");
        code.op(OpCode::ForRangeStep, (i << 24) | (1u << 16) | header);
        ASSERT_EQ(code.here(), header + exit_distance);
        code.load_local("total").op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(*result, Value::small_int(c.rounds)) << text_of(c.start) << " .. " << text_of(c.end);
    }
}

TEST_F(JumpsAndLoopsTest, for_range_exit_target_is_relative_to_the_header) {
    // ForRangeInt at offset 10 with distance 5 exits to 15.
    VM vm;
    TestHost host;
    Assembler code;
    // The padding puts the header away from offset 0. If the distance 5 were read as an absolute
    // target, the exit would land among these Nops and reach the exhausted loop again without end.
    for (int k = 0; k < 10; ++k) code.op(OpCode::Nop);
    code.op(OpCode::ForRangeInt, (0u << 24) | (1u << 16) | 5u);  // locals nil: exhausted
    for (int k = 11; k < 15; ++k) code.load_int(k);
    code.load_int(15).op(OpCode::Halt);
    // The operand above already names slots 0 and 1; declaring the two locals in this order,
    // before the build, gives the frame those slots.
    code.local("i");
    code.local("end");
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::small_int(15));
}

TEST_F(JumpsAndLoopsTest, iteration_over_lists_tuples_and_generators) {
    struct Case {
        const char* iterable;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"[1, 'a', 2.5]", {"1", "a", "2.5"}},
        {"('x', 'y')", {"x", "y"}},
        {"[]", {}},
        {"(c for c in 'hi')", {"h", "i"}},
        {"range(3)", {"0", "1", "2"}},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        // The iterable is evaluated anew for each case, and GetIter turns it into the iterator
        // that ForIter advances at the header. Even range(3) takes this road, being a Python
        // object here.
        code.load_const(py_eval(c.iterable)).op(OpCode::GetIter);
        uint32_t header = code.here();
        uint32_t loop = code.jump(OpCode::ForIter);
        // Each item is stored to the scope, read back and dropped, so the stack is at the same
        // depth whenever control returns to the header.
        code.store_scope("item").load_scope("item").op(OpCode::PopTop).op(OpCode::Jump, header);
        code.patch(loop, code.here());
        code.load_int(99).op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_TRUE(result.ok()) << c.iterable << ": " << morvel::vm::vm_error_display(result.error());
        EXPECT_EQ(*result, Value::small_int(99));
        EXPECT_EQ(host.stores.size(), c.items.size()) << c.iterable;
        // Without items nothing was stored, so there is no entry to look up. Otherwise the last
        // store stays visible: for 'hi' there are two stores and "i" remains.
        if (!c.items.empty()) {
            EXPECT_EQ(text_of(*host.find("item")), c.items.back()) << c.iterable;
        }
    }
}

TEST_F(JumpsAndLoopsTest, iteration_failures) {
    struct Case {
        const char* what;
        Value iterable;
        bool get_iter_fails;
        std::string display;
    };
    // The int is refused by GetIter itself. The generator passes GetIter and raises only when
    // ForIter asks for its first item, so the two rows fail at different instructions.
    std::vector<Case> cases;
    cases.push_back({"an int cannot be iterated", Value::small_int(3), true, "TypeError: 'int' object is not iterable"});
    cases.push_back({"a raising generator", py_eval("(1 // 0 for _ in [1])"), false, "ZeroDivisionError: integer division or modulo by zero"});
    for (Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.load_const(c.iterable).op(OpCode::GetIter);
        uint32_t header = code.here();
        uint32_t loop = code.jump(OpCode::ForIter);
        code.op(OpCode::PopTop).op(OpCode::Jump, header);
        code.patch(loop, code.here());
        code.op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(morvel::vm::vm_error_display(result.error()), c.display) << c.what;
        if (!c.get_iter_fails) {
            EXPECT_EQ(result.error().kind(), VMErrorKind::ZeroDivisionError) << c.what << ": the generator's kind stays";
        }
    }
}

TEST_F(JumpsAndLoopsTest, for_iter_on_a_non_iterator_names_its_type) {
    VM vm;
    TestHost host;
    Assembler code;
    // GetIter is left out on purpose, so ForIter meets the bare int 4. Its target 3 is the end of
    // the code and is not reached, because the type check fails first.
    code.load_int(4).op(OpCode::ForIter, 3).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(morvel::vm::vm_error_display(result.error()),
              "ForIter: object of type 'int' is not a valid iterator (NULL tp_iternext)");
}

}  // namespace
}  // namespace vm_test
