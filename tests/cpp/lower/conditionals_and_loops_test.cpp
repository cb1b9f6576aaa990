// Conditionals and loops: if with elif and else branches (block-valued conditions included),
// while, for with its target forms, break, continue and return, and their errors.
#include <gtest/gtest.h>

#include "lower/converter_table.h"
#include "statement_test_support.h"

namespace conditionals_and_loops_test {

using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;

// One condition with its block, as a bare Tuple without bytes; positions are pinned only by the
// two parts inside it.
std::string pair(std::string condition, std::string consequence) {
    return tuple({std::move(condition), std::move(consequence)});
}

// The first argument of OpIf is a Tuple of all the pairs, even when there is just one. The else
// block is a second argument that is absent, not None, when there is no else, so the argument
// count tells the two forms apart.
TEST(IfExpression, BranchListAndElsePart) {
    // In the elif row, c, d and e give three pairs side by side in one Tuple rather than nested
    // OpIfs, and the else block at 42 to 47 follows that Tuple.
    expect_statements({
        {"if alone: one pair, one arg", "if c { a }",
         op("OpIf", {tuple({pair(ref("c", 3, 4), block({ref("a", 7, 8)}, 5, 10))})}, 0, 10)},
        {"if with else", "if c { a } else { b }",
         op("OpIf", {tuple({pair(ref("c", 3, 4), block({ref("a", 7, 8)}, 5, 10))}), block({ref("b", 18, 19)}, 16, 21)},
            0, 21)},
        {"elif pairs follow in source order", "if c { a } elif d { b } elif e { f } else { g }",
         op("OpIf",
            {tuple({pair(ref("c", 3, 4), block({ref("a", 7, 8)}, 5, 10)),
                    pair(ref("d", 16, 17), block({ref("b", 20, 21)}, 18, 23)),
                    pair(ref("e", 29, 30), block({ref("f", 33, 34)}, 31, 36))}),
             block({ref("g", 44, 45)}, 42, 47)},
            0, 47)},
        {"an empty consequence block", "if c {}", op("OpIf", {tuple({pair(ref("c", 3, 4), block({}, 5, 7))})}, 0, 7)},
        {"if as a value", "x = if c { 1 } else { 2 }",
         assign(ref("x", 0, 1),
                op("OpIf", {tuple({pair(ref("c", 7, 8), block({int_(1)}, 9, 14))}), block({int_(2)}, 20, 25)}, 4,
                   25),
                0, 25)},
        {"nested if in a consequence", "if a { if b { c } }",
         op("OpIf",
            {tuple({pair(ref("a", 3, 4),
                         block({op("OpIf", {tuple({pair(ref("b", 10, 11), block({ref("c", 14, 15)}, 12, 17))})},
                                   7, 17)},
                               5, 19))})},
            0, 19)},
    });
}

// Two blocks stand next to each other here. In `if {x} {y}` the one at 3 to 6 is the condition and
// the one at 7 to 10 the consequence, so picking the consequence as the first block found would
// give the wrong branch.
TEST(IfExpression, BlockValuedConditionsKeepTheirBranch) {
    expect_statements({
        {"if with a block condition", "if {x} {y}",
         op("OpIf", {tuple({pair(block({ref("x", 4, 5)}, 3, 6), block({ref("y", 8, 9)}, 7, 10))})}, 0, 10)},
        {"elif with a block condition", "if a { b } elif {c} { d }",
         op("OpIf",
            {tuple({pair(ref("a", 3, 4), block({ref("b", 7, 8)}, 5, 10)),
                    pair(block({ref("c", 17, 18)}, 16, 19), block({ref("d", 22, 23)}, 20, 25))})},
            0, 25)},
    });
}

TEST(IfExpression, ErrorsInSourceOrder) {
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    // If both numbers gave the same message, the rows below could not show which one was reported,
    // so the test stops here.
    ASSERT_NE(bad, other_bad);
    // Rows with two bad numbers check the order, since only the earlier one may be reported. Rows
    // with one check that its error leaves the clause and is not swallowed.
    expect_statements({
        {"condition before consequence", "if " + kBadNumber + " { " + kOtherBadNumber + " }", bad},
        {"consequence before elif", "if c { " + kBadNumber + " } elif " + kOtherBadNumber + " { a }", bad},
        {"elif condition", "if c { a } elif " + kBadNumber + " { b }", bad},
        {"elif consequence before else", "if c { a } elif d { " + kBadNumber + " } else { " + kOtherBadNumber + " }",
         bad},
        {"else block", "if c { a } else { " + kBadNumber + " }", bad},
    });
}

TEST(IfExpression, ClauseConvertersOnTheirOwn) {
    using morvel::frontend::convert_elif_clause;
    using morvel::frontend::convert_else_clause;
    using morvel::frontend::convert_if_expr;
    // Run alone, the elif converter returns just its own pair, with d still at 16 to 17 because
    // offsets count from the start of the whole text.
    EXPECT_EQ(apply_converter(&convert_elif_clause, "if c { a } elif d { b }", "elif_clause"),
              pair(ref("d", 16, 17), block({ref("b", 20, 21)}, 18, 23)));
    // A node without condition and consequence fields gives None in both places.
    EXPECT_EQ(apply_converter(&convert_elif_clause, "(x)", "group"), pair(none, none));
    // The result is the bare block with no wrapper, the same shape that OpIf takes as its second
    // argument.
    EXPECT_EQ(apply_converter(&convert_else_clause, "if c { a } else { b }", "else_clause"),
              block({ref("b", 18, 19)}, 16, 21));
    EXPECT_EQ(apply_converter(&convert_else_clause, "x", "identifier"), none);
    // An identifier gives None, while the group below still gives an OpIf with an empty pair list;
    // the two outcomes are distinct.
    EXPECT_EQ(apply_converter(&convert_if_expr, "x", "identifier"), none);
    // Without its own condition and consequence, an if keeps only what its clauses give.
    EXPECT_EQ(apply_converter(&convert_if_expr, "(x)", "group"), op("OpIf", {tuple({})}, 0, 3));
}

TEST(Loops, WhileAndFor) {
    // The target comes first, then the iterable, then the body. `a, b` and `(a, b)` both become a
    // Tuple of Refs, shifted by one byte for the parenthesis. A starred name becomes a Tuple of
    // two Strings, "*" and the name, so it carries no bytes. Nested parentheses give nested
    // Tuples.
    expect_statements({
        {"while", "while c { a }", op("OpWhile", {ref("c", 6, 7), block({ref("a", 10, 11)}, 8, 13)}, 0, 13)},
        {"while with a block condition", "while {c} { a }",
         op("OpWhile", {block({ref("c", 7, 8)}, 6, 9), block({ref("a", 12, 13)}, 10, 15)}, 0, 15)},
        {"for over a name", "for x in xs { a }",
         op("OpFor", {ref("x", 4, 5), ref("xs", 9, 11), block({ref("a", 14, 15)}, 12, 17)}, 0, 17)},
        {"for with a bare sequence target", "for a, b in ps {}",
         op("OpFor", {tuple({ref("a", 4, 5), ref("b", 7, 8)}), ref("ps", 12, 14), block({}, 15, 17)}, 0, 17)},
        {"for with a tuple target", "for (a, b) in ps {}",
         op("OpFor", {tuple({ref("a", 5, 6), ref("b", 8, 9)}), ref("ps", 14, 16), block({}, 17, 19)}, 0, 19)},
        {"for with a starred target", "for a, *r in ps {}",
         op("OpFor", {tuple({ref("a", 4, 5), tuple({str("*"), str("r")})}), ref("ps", 13, 15), block({}, 16, 18)}, 0,
            18)},
        {"for with a nested target", "for (a, (b, c)) in ps {}",
         op("OpFor", {tuple({ref("a", 5, 6), tuple({ref("b", 9, 10), ref("c", 12, 13)})}), ref("ps", 19, 21),
                      block({}, 22, 24)},
            0, 24)},
    });
}

// OpReturn is expected at bytes 0 and 0 wherever it stands, even inside the lambda that spans 0 to
// 18, while break and continue keep their real offsets, such as 10 to 15.
TEST(Loops, LoopJumpsCarryTheirSpanAndReturnsNone) {
    // A return without a value still has one argument, None, so code that reads the first argument
    // need not check the count.
    expect_statements({
        {"break and continue", "while c { break; continue }",
         op("OpWhile", {ref("c", 6, 7), block({op("OpBreak", {}, 10, 15), op("OpContinue", {}, 17, 25)}, 8, 27)},
            0, 27)},
        {"return without a value", "return", op0("OpReturn", {none})},
        {"return with a value", "return x", op0("OpReturn", {ref("x", 7, 8)})},
        {"return inside a lambda", "() => { return 1 }",
         op("OpLambda", {tuple({}), block({op0("OpReturn", {int_(1)})}, 6, 18)}, 0, 18)},
    });
    using morvel::frontend::convert_break_stmt;
    using morvel::frontend::convert_continue_stmt;
    // The loop jump converters use nothing of their node but its span.
    EXPECT_EQ(apply_converter(&convert_break_stmt, "x", "identifier"), op("OpBreak", {}, 0, 1));
    EXPECT_EQ(apply_converter(&convert_continue_stmt, "x", "identifier"), op("OpContinue", {}, 0, 1));
}

TEST(Loops, ErrorsAndConversionOrder) {
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    // Equal messages would make the order rows below pass whichever part was converted first.
    ASSERT_NE(bad, other_bad);
    // The condition or iterable must be converted before the body, so with a bad number in each,
    // the body's must not appear. The return row checks only that the value's error gets out.
    expect_statements({
        {"while condition before body", "while " + kBadNumber + " { " + kOtherBadNumber + " }", bad},
        {"while body", "while c { " + kBadNumber + " }", bad},
        {"for iterable before body", "for x in " + kBadNumber + " { " + kOtherBadNumber + " }", bad},
        {"for body", "for x in xs { " + kBadNumber + " }", bad},
        {"return value", "return " + kBadNumber, bad},
    });
    using morvel::frontend::convert_for_stmt;
    using morvel::frontend::convert_while_stmt;
    // The grammar never builds these; the converters reject too few children.
    EXPECT_EQ(apply_converter(&convert_while_stmt, "(x)", "group"),
              error_text("while_stmt requires condition and body"));
    // A while statement offers a condition and a body, one part short of the three that a for
    // needs, so the converter must answer with its message.
    EXPECT_EQ(apply_converter(&convert_for_stmt, "while c { a }", "while_stmt"),
              error_text("for_stmt requires var, iterable, and body"));
}

}  // namespace conditionals_and_loops_test
