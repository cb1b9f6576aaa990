// The blunt_code pass: its rule table on hand-built trees, bottom-up order, one rule per node
// per run, and the pass interface.
#include <gtest/gtest.h>

#include <limits>

#include "../ir/ir_test_helpers.h"
#include "passes/blunt_code.h"

namespace blunt_code_test {

using namespace morvel::ir;
using namespace irt;

// One row of the rule table. The input tree is moved into blunt_code, the result is compared
// structurally with the expected tree, and the name only labels a failure.
struct Case {
    const char* name;
    IR input;
    IR expected;
};

// Two equal copies of an operand whose identity matters (a call with positions).
IR operand(uint64_t start = 10) {
    IR c = call(id("g"), i(1));
    // Positions take part in tree equality, so two calls of this helper match only when start is
    // the same. The default gives the range 10 to 14.
    c.call().start_byte = start;
    c.call().end_byte = start + 4;
    return c;
}

// Pairs a condition with its body in the two-element tuple that OpIf reads. OpIf's first argument
// holds these pairs, and its optional second argument is the else body.
IR if_branch(IR condition, IR body) { return tuple(std::move(condition), std::move(body)); }

std::vector<Case> cases() {
    std::vector<Case> out;
    auto add = [&](const char* name, IR input, IR expected) { out.push_back({name, std::move(input), std::move(expected)}); };
    // NaN compares unequal to zero, which is why the row using it expects the body to be taken.
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The inner comparison survives with only its opcode flipped: it keeps 3, 9, the true flag and
    // the kwarg, while the outer Not's 1 and 20 disappear.
    add("not eq becomes ne with the comparison's own fields",
        op_at(IROpCode::Not, 1, 20, false, with_kwarg(op_at(IROpCode::Eq, 3, 9, true, ref("a"), ref("b")), "k", i(1))),
        with_kwarg(op_at(IROpCode::Ne, 3, 9, true, ref("a"), ref("b")), "k", i(1)));
    add("not ne becomes eq", op(IROpCode::Not, op(IROpCode::Ne, ref("a"), ref("b"))), op(IROpCode::Eq, ref("a"), ref("b")));
    // The inner Not(Eq) turns into Ne first, so the outer Not then sees Ne and turns it into Eq.
    // Two rewrites happen in one run because they belong to two different nodes.
    add("not not eq becomes eq in one run", op(IROpCode::Not, op(IROpCode::Not, op(IROpCode::Eq, ref("a"), ref("b")))),
        op(IROpCode::Eq, ref("a"), ref("b")));
    // Turning a negated < into >= would give another answer for unordered operands such as NaN, so
    // the ordering comparison stays under its Not.
    add("not lt is unchanged", op(IROpCode::Not, op(IROpCode::Lt, ref("a"), ref("b"))),
        op(IROpCode::Not, op(IROpCode::Lt, ref("a"), ref("b"))));
    add("not without arguments is unchanged", op(IROpCode::Not), op(IROpCode::Not));

    add("and true false", op(IROpCode::And, b(true), b(false)), b(false));
    add("and true true", op(IROpCode::And, b(true), b(true)), b(true));
    add("or false false", op(IROpCode::Or, b(false), b(false)), b(false));
    add("or false true", op(IROpCode::Or, b(false), b(true)), b(true));
    // The literal rule needs two arguments, so a lone one is not collapsed into its value.
    add("and with one argument is unchanged", op(IROpCode::And, b(true)), op(IROpCode::And, b(true)));
    add("and of int literals is unchanged", op(IROpCode::And, i(1), i(0)), op(IROpCode::And, i(1), i(0)));
    // Both copies carry the range 10 to 14 and so compare equal. The four rows from here cover And
    // and Or with the negated copy on either side.
    add("and a not a", op(IROpCode::And, operand(), op(IROpCode::Not, operand())), b(false));
    add("and not a a", op(IROpCode::And, op(IROpCode::Not, operand()), operand()), b(false));
    add("or not a a", op(IROpCode::Or, op(IROpCode::Not, operand()), operand()), b(true));
    add("or a not a", op(IROpCode::Or, operand(), op(IROpCode::Not, operand())), b(true));
    add("extra arguments do not prevent the rule", op(IROpCode::And, b(true), b(true), ref("ignored")), b(true));
    // Here the ranges are 10 to 14 and 11 to 15. The calls look the same as source text, but the
    // differing positions keep the rule from firing.
    add("copies at different positions are not equal",
        op(IROpCode::And, operand(10), op(IROpCode::Not, operand(11))),
        op(IROpCode::And, operand(10), op(IROpCode::Not, operand(11))));
    // Neither Not has an operand to compare with the other side, so the rule has to check the
    // argument count before it reads one.
    add("not without arguments is no negation", op(IROpCode::And, op(IROpCode::Not), op(IROpCode::Not)),
        op(IROpCode::And, op(IROpCode::Not), op(IROpCode::Not)));

    add("if on 0 takes the else body", op(IROpCode::OpIf, tuple(if_branch(i(0), ref("x"))), ref("y")), ref("y"));
    add("if on 0 without else is None", op(IROpCode::OpIf, tuple(if_branch(i(0), ref("x")))), IR::none());
    // The node is rebuilt instead of edited: the positions 5 and 30, the flag and the third
    // argument are gone, and the List of branches comes out as a Tuple.
    add("falsy first branch drops it and keeps the rest as a tuple",
        op_at(IROpCode::OpIf, 5, 30, true, list(if_branch(s(""), ref("x")), if_branch(ref("c"), ref("z"))), ref("y"),
              ref("dropped")),
        op(IROpCode::OpIf, tuple(if_branch(ref("c"), ref("z"))), ref("y")));
    add("falsy first branch without else", op(IROpCode::OpIf, tuple(if_branch(b(false), ref("x")), if_branch(ref("c"), ref("z")))),
        op(IROpCode::OpIf, tuple(if_branch(ref("c"), ref("z")))));
    add("if on 1.5 takes the body", op(IROpCode::OpIf, tuple(if_branch(f(1.5), ref("x"))), ref("y")), ref("x"));
    add("if on NaN takes the body", op(IROpCode::OpIf, tuple(if_branch(f(nan), ref("x"))), ref("y")), ref("x"));
    // Negative zero compares equal to 0.0, so the sign bit does not make the condition true.
    add("if on -0.0 is falsy", op(IROpCode::OpIf, tuple(if_branch(f(-0.0), ref("x"))), ref("y")), ref("y"));
    add("if on None is falsy", op(IROpCode::OpIf, tuple(if_branch(IR::none(), ref("x"))), ref("y")), ref("y"));
    // The taken body replaces the whole node, which discards both the later branch on c and the
    // else body.
    add("if on true", op(IROpCode::OpIf, tuple(if_branch(b(true), ref("x")), if_branch(ref("c"), ref("z"))), ref("y")),
        ref("x"));
    add("if on a non-empty string", op(IROpCode::OpIf, tuple(if_branch(s("a"), ref("x")))), ref("x"));
    add("if on -7", op(IROpCode::OpIf, tuple(if_branch(i(-7), ref("x")))), ref("x"));
    add("a branch of three takes its second element",
        op(IROpCode::OpIf, tuple(tuple(i(1), ref("x"), ref("extra")))), ref("x"));
    add("bytes condition is unchanged", op(IROpCode::OpIf, tuple(if_branch(IR::make_bytes(""), ref("x")))),
        op(IROpCode::OpIf, tuple(if_branch(IR::make_bytes(""), ref("x")))));
    add("name condition is unchanged", op(IROpCode::OpIf, tuple(if_branch(ref("c"), ref("x")))),
        op(IROpCode::OpIf, tuple(if_branch(ref("c"), ref("x")))));
    // The outer container may be a List, but each branch has to be a Tuple for the rule to read
    // it.
    add("branch held in a list is unchanged", op(IROpCode::OpIf, tuple(list(i(1), ref("x")))),
        op(IROpCode::OpIf, tuple(list(i(1), ref("x")))));
    // The condition is truthy, yet there is no second element to return, so the length must be
    // checked first.
    add("branch tuple of one is unchanged", op(IROpCode::OpIf, tuple(tuple(i(1)))), op(IROpCode::OpIf, tuple(tuple(i(1)))));
    add("empty branch list is unchanged", op(IROpCode::OpIf, list()), op(IROpCode::OpIf, list()));
    add("if without arguments is unchanged", op(IROpCode::OpIf), op(IROpCode::OpIf));
    add("if whose first argument is no container is unchanged", op(IROpCode::OpIf, ref("c")), op(IROpCode::OpIf, ref("c")));

    add("rules apply inside any container", program(list(op(IROpCode::Not, op(IROpCode::Eq, i(1), i(2))))),
        program(list(op(IROpCode::Ne, i(1), i(2)))));
    // The double negation shrinks to Eq. The Or then holds two equal comparisons, neither of them
    // a Not, and stays.
    add("children are rewritten before their parent",
        op(IROpCode::Or, op(IROpCode::Not, op(IROpCode::Not, op(IROpCode::Eq, ref("a"), ref("b")))),
           op(IROpCode::Eq, ref("a"), ref("b"))),
        op(IROpCode::Or, op(IROpCode::Eq, ref("a"), ref("b")), op(IROpCode::Eq, ref("a"), ref("b"))));
    // The inner And becomes true first, leaving And(true, false), which becomes false. A parent
    // visited before its child would find no pair of literals.
    add("a rewritten child can enable the parent's rule",
        op(IROpCode::And, op(IROpCode::And, b(true), b(true)), b(false)), b(false));
    // Dropping the false branch puts the true one in front, but this node has already used its one
    // rule.
    add("one rule per node: an exposed literal branch waits for the next run",
        op(IROpCode::OpIf, tuple(if_branch(b(false), ref("x")), if_branch(b(true), ref("z")))),
        op(IROpCode::OpIf, tuple(if_branch(b(true), ref("z")))));
    add("other opcodes and kinds pass through", with_kwarg(call(id("f"), op(IROpCode::Add, i(1), i(2))), "k", b(true)),
        with_kwarg(call(id("f"), op(IROpCode::Add, i(1), i(2))), "k", b(true)));
    return out;
}

TEST(BluntCode, RuleTable) {
    // The inputs are moved from, so the table is good for a single pass. EXPECT_TRUE lets the
    // later rows run after a failure.
    for (auto& c : cases()) EXPECT_TRUE(IrEqual(blunt_code(std::move(c.input)), c.expected)) << c.name;
}

TEST(BluntCode, ASecondRunFinishesWhatTheFirstExposed) {
    // The first run leaves an OpIf with only the true branch, and the second run replaces that
    // with z.
    IR tree = op(IROpCode::OpIf, tuple(if_branch(b(false), ref("x")), if_branch(b(true), ref("z"))));
    IR once = blunt_code(std::move(tree));
    EXPECT_TRUE(IrEqual(blunt_code(std::move(once)), ref("z")));
}

TEST(BluntCode, RunsThroughThePassInterface) {
    const BluntCode pass;
    // The calls go through a const base reference, so run and both name methods must stay usable
    // on a const Pass.
    const Pass& as_pass = pass;
    EXPECT_EQ(as_pass.pass_name(), "blunt_code");
    EXPECT_EQ(as_pass.name(), "blunt_code");
    EXPECT_TRUE(IrEqual(as_pass.run(op(IROpCode::Not, op(IROpCode::Eq, i(1), i(2)))), op(IROpCode::Ne, i(1), i(2))));
}

TEST(BluntCode, DeepTreesNeedNoNativeRecursion) {
    IR tree = op(IROpCode::Eq, ref("a"), ref("b"));
    // The count must stay odd. Each Not flips the comparison once, starting from Eq, so 1 gives
    // Ne, 2 gives Eq and 100001 gives Ne. The depth is there to exhaust the native stack if the
    // walk used one call frame per level.
    constexpr size_t kDepth = 100001;
    for (size_t k = 0; k < kDepth; ++k) tree = op(IROpCode::Not, std::move(tree));
    IR result = blunt_code(std::move(tree));
    // An odd number of negations leaves the opposite comparison.
    EXPECT_TRUE(IrEqual(result, op(IROpCode::Ne, ref("a"), ref("b"))));
    // The second tree is just as deep but has nothing to rewrite, so it tests the walk alone.
    IR nested = i(0);
    for (size_t k = 0; k < kDepth; ++k) nested = list(std::move(nested));
    // The pass consumes its argument, so it gets a clone and the original remains for the
    // comparison.
    IR same = blunt_code(clone_ir(nested));
    EXPECT_TRUE(ir_equal(same, nested));
}

}  // namespace blunt_code_test
