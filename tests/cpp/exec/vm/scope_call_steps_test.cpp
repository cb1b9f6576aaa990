// The run form's ScopeCall groups (a function word read by name, its arguments read from locals
// or a local plus or minus a small-int constant, the Call, in one step) against the
// instruction-by-instruction run that hooks force: assembled code has no body blocks for the
// plain call to step over, so the result, the error, the instruction count, the position, the
// call records and the frames left must all agree, whatever the arguments are and wherever the
// periodic check falls.
#include "call_test_support.h"

#include <string>

namespace vm_test {
namespace scope_call_steps_test {

class ScopeCallStepsTest : public CountedTest {};

Outcome agreed(const CodeRef& code) {
    const Outcome grouped = run_outcome(code, false);
    const Outcome stepped = run_outcome(code, true);
    EXPECT_EQ(grouped.result, stepped.result);
    EXPECT_EQ(grouped.instructions, stepped.instructions) << "every member of a group counts";
    EXPECT_EQ(grouped.position, stepped.position);
    EXPECT_EQ(grouped.records, stepped.records);
    EXPECT_EQ(grouped.frames, stepped.frames);
    return grouped;
}

// `pair(a, b)`: a * 1000 + b.
CodeRef pairing() {
    Assembler f("pair");
    f.local("a");
    f.local("b");
    f.params(2);
    f.load_local("a").load_int(1000).op(OpCode::Mul).load_local("b").op(OpCode::Add).op(OpCode::Return);
    number_positions(f, 300);
    return f.build();
}

// `keep(a)`: a, as it came.
CodeRef keeping() {
    Assembler f("keep");
    f.local("a");
    f.params(1);
    f.load_local("a").op(OpCode::Return);
    return f.build();
}

// `k(v, w)` calls `callee` by name with `v <op> 1` (or v alone when `combine` is Nop) and, for a
// two-parameter callee, w; the module makes both functions and calls k(left, right).
CodeRef calling(const CodeRef& callee, const char* callee_name, uint32_t callee_args, OpCode combine, const char* left,
                const char* right) {
    Assembler k("k");
    k.local("v");
    k.local("w");
    k.params(2);
    k.load_scope(callee_name).load_local("v");
    if (combine != OpCode::Nop) k.load_int(1).op(combine);
    if (callee_args == 2) k.load_local("w");
    k.op(OpCode::Call, callee_args).op(OpCode::Return);
    number_positions(k, 200);
    Assembler m;
    make_function(m, callee, callee_name);
    m.store_scope(callee_name);
    make_function(m, k.build(), "k");
    m.load_const(py_eval(left)).load_const(py_eval(right)).op(OpCode::Call, 2).op(OpCode::Return);
    number_positions(m);
    return m.build();
}

TEST_F(ScopeCallStepsTest, calls_agree_with_the_stepped_run_whatever_the_arguments) {
    struct Case {
        const char* left;
        const char* right;
        OpCode combine;
        const char* expected;
    };
    const Case cases[] = {
        {"5", "7", OpCode::Sub, "4007"},
        {"5", "7", OpCode::Add, "6007"},
        {"5", "7", OpCode::Nop, "5007"},
        {"-3", "2", OpCode::Sub, "-3998"},
        {"2**46 - 1", "0", OpCode::Add, "70368744177664000"},
        {"-2**46", "0", OpCode::Sub, "-70368744177665000"},
        {"2**80", "1", OpCode::Sub, "1208925819614629174706175001"},
        {"2.5", "1", OpCode::Sub, "1501.0"},
        {"True", "1", OpCode::Add, "2001"},
        {"'ab'", "1", OpCode::Sub, "TypeError: unsupported operand type(s) for -: 'str' and 'int'"},
        {"None", "1", OpCode::Add, "TypeError: unsupported operand type(s) for +: 'NoneType' and 'int'"},
        {"2", "'x'", OpCode::Sub, "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + ", " + c.right + " combined by " + std::to_string(static_cast<int>(c.combine)));
        const Outcome outcome = agreed(calling(pairing(), "pair", 2, c.combine, c.left, c.right));
        EXPECT_EQ(outcome.result, c.expected);
        if (outcome.result.starts_with("TypeError")) {
            EXPECT_FALSE(outcome.records.empty()) << "the records of the failed calls";
        }
    }
}

TEST_F(ScopeCallStepsTest, counted_arguments_keep_their_counts) {
    // The callee gives its argument back as its result: a count taken twice or not at all shows
    // in the handles and big integers the fixture finds left over, or in the result.
    for (const char* argument : {"'text'", "[1, 2]", "2**90", "(1.5, 'x')", "None"}) {
        SCOPED_TRACE(argument);
        const Outcome outcome = agreed(calling(keeping(), "keep", 1, OpCode::Nop, argument, "0"));
        Assembler direct;
        direct.load_const(py_eval(argument)).op(OpCode::Return);
        EXPECT_EQ(outcome.result, run_outcome(direct.build(), false).result);
    }
}

TEST_F(ScopeCallStepsTest, a_periodic_check_anywhere_in_the_calls_stops_both_runs_alike) {
    // Every instruction of each program, the last one included.
    expect_interrupts_stop_alike(calling(pairing(), "pair", 2, OpCode::Sub, "5", "7"), 20);
    expect_interrupts_stop_alike(calling(keeping(), "keep", 1, OpCode::Nop, "5", "7"), 15);
}

}  // namespace scope_call_steps_test
}  // namespace vm_test
