// Operators: fixed-opcode and looked-up binary operators, shifts, prefix operators, `not`,
// comparisons and comparison chains, and the messages of damaged trees.
#include <gtest/gtest.h>

#include <string>

#include "convert_test_support.h"
#include "lower/converter.h"
#include "lower/converter_table.h"

namespace operators_test {

using namespace convert_test;
using namespace convert_test::dbg;

// Converts short operator sources and compares the debug text of the result, byte positions
// included, with text built from nested helper calls. Most tests go through source tables; the
// last hands a chosen node straight to one converter. Two position rules run through the
// expectations: an ordinary operator carries the bytes of its own node, while `not` and the
// operations built for a comparison chain stand at 0 and 0. The shared helper is the name at bytes
// 0 to 1, so it fits only sources that begin with it; rows with a leading parenthesis or prefix
// spell the reference out.
std::string a() { return ref("a", 0, 1); }

// The end byte shifts with the operator's width: in `a + b` the right operand is at 4 to 5, in `a
// // b` at 5 to 6. Parentheses add no operation but still count in the outer span: in `(a + b) *
// c` the Add covers 1 to 6, without them, while the Mul starts at 0, at the opening one.
TEST(Operators, BinaryOperatorsNestAsTheTreeDoes) {
    expect_statements({
        {"add", "a + b", op("Add", {a(), ref("b", 4, 5)}, 0, 5)},
        {"subtract", "a - b", op("Sub", {a(), ref("b", 4, 5)}, 0, 5)},
        {"multiply", "a * b", op("Mul", {a(), ref("b", 4, 5)}, 0, 5)},
        {"true division", "a / b", op("TrueDiv", {a(), ref("b", 4, 5)}, 0, 5)},
        {"floor division", "a // b", op("FloorDiv", {a(), ref("b", 5, 6)}, 0, 6)},
        {"modulo", "a % b", op("Mod", {a(), ref("b", 4, 5)}, 0, 5)},
        {"power", "a ** b", op("Pow", {a(), ref("b", 5, 6)}, 0, 6)},
        {"bit or", "a | b", op("BOr", {a(), ref("b", 4, 5)}, 0, 5)},
        {"bit and", "a & b", op("BAnd", {a(), ref("b", 4, 5)}, 0, 5)},
        {"bit xor", "a ^ b", op("BXor", {a(), ref("b", 4, 5)}, 0, 5)},
        {"or", "a or b", op("Or", {a(), ref("b", 5, 6)}, 0, 6)},
        {"and", "a and b", op("And", {a(), ref("b", 6, 7)}, 0, 7)},
        {"null coalescing", "a ?? b", op("NullCoalesce", {a(), ref("b", 5, 6)}, 0, 6)},
        {"left shift", "a << b", op("LShift", {a(), ref("b", 5, 6)}, 0, 6)},
        {"right shift", "a >> b", op("RShift", {a(), ref("b", 5, 6)}, 0, 6)},
        {"subtraction groups to the left, each Op at its own node's bytes", "a - b - c",
         op("Sub", {op("Sub", {a(), ref("b", 4, 5)}, 0, 5), ref("c", 8, 9)}, 0, 9)},
        {"powers group to the right", "a ** b ** c",
         op("Pow", {a(), op("Pow", {ref("b", 5, 6), ref("c", 10, 11)}, 5, 11)}, 0, 11)},
        {"null coalescing groups to the left", "a ?? b ?? c",
         op("NullCoalesce", {op("NullCoalesce", {a(), ref("b", 5, 6)}, 0, 6), ref("c", 10, 11)}, 0, 11)},
        {"precedence of * over +", "a + b * c",
         op("Add", {a(), op("Mul", {ref("b", 4, 5), ref("c", 8, 9)}, 4, 9)}, 0, 9)},
        {"parentheses leave no trace", "(a + b) * c",
         op("Mul", {op("Add", {ref("a", 1, 2), ref("b", 5, 6)}, 1, 6), ref("c", 10, 11)}, 0, 11)},
        {"operands are full expressions", "1 + 2.5",
         op("Add", {int_(1), flt(2.5)}, 0, 7)},
        {"a comment before the right operand", "(a +\n# note\n b)",
         op("Add", {ref("a", 1, 2), ref("b", 13, 14)}, 1, 14)},
    });
}

// A prefix operation starts at its own sign, so `a ** -b` has Neg at 5 to 7 inside a Pow at 0 to
// 7. `not` loses its position, but what it holds does not: in `not a == b` the Eq keeps bytes 4 to
// 10.
TEST(Operators, PrefixOperatorsAndNot) {
    expect_statements({
        {"negation", "-x", op("Neg", {ref("x", 1, 2)}, 0, 2)},
        {"plus", "+x", op("Pos", {ref("x", 1, 2)}, 0, 2)},
        {"complement", "~x", op("BNot", {ref("x", 1, 2)}, 0, 2)},
        {"double negation", "--x", op("Neg", {op("Neg", {ref("x", 2, 3)}, 1, 3)}, 0, 3)},
        {"negative literals are not folded", "-1", op("Neg", {int_(1)}, 0, 2)},
        {"minus applies to the whole power", "-a ** b",
         op("Neg", {op("Pow", {ref("a", 1, 2), ref("b", 6, 7)}, 1, 7)}, 0, 7)},
        {"power of a negation", "a ** -b", op("Pow", {a(), op("Neg", {ref("b", 6, 7)}, 5, 7)}, 0, 7)},
        {"not stands at bytes 0 and 0", "not x", op0("Not", {ref("x", 4, 5)})},
        {"not applies to the whole comparison", "not a == b",
         op0("Not", {op("Eq", {ref("a", 4, 5), ref("b", 9, 10)}, 4, 10)})},
        {"not not", "not not x", op0("Not", {op0("Not", {ref("x", 8, 9)})})},
    });
}

// A lone comparison keeps its node's bytes, unlike the links of a chain. Two-word operators are
// one operation however their words are spaced: three more blanks in `not in` move the right
// operand from 9 to 12 and change nothing else.
TEST(Operators, Comparisons) {
    expect_statements({
        {"less", "a < b", op("Lt", {a(), ref("b", 4, 5)}, 0, 5)},
        {"less or equal", "a <= b", op("Le", {a(), ref("b", 5, 6)}, 0, 6)},
        {"greater", "a > b", op("Gt", {a(), ref("b", 4, 5)}, 0, 5)},
        {"greater or equal", "a >= b", op("Ge", {a(), ref("b", 5, 6)}, 0, 6)},
        {"equal", "a == b", op("Eq", {a(), ref("b", 5, 6)}, 0, 6)},
        {"not equal", "a != b", op("Ne", {a(), ref("b", 5, 6)}, 0, 6)},
        {"in, element first", "a in b", op("In", {a(), ref("b", 5, 6)}, 0, 6)},
        {"not in", "a not in b", op("NotIn", {a(), ref("b", 9, 10)}, 0, 10)},
        {"not in with extra blanks", "a not    in b", op("NotIn", {a(), ref("b", 12, 13)}, 0, 13)},
        {"not in across a line break inside parentheses", "(a not\nin b)",
         op("NotIn", {ref("a", 1, 2), ref("b", 10, 11)}, 1, 11)},
        {"is", "a is b", op("Is", {a(), ref("b", 5, 6)}, 0, 6)},
        {"is not", "a is not b", op("IsNot", {a(), ref("b", 9, 10)}, 0, 10)},
        {"a comment inside a comparison is no operand", "(a <\n# note\nb)",
         op("Lt", {ref("a", 1, 2), ref("b", 12, 13)}, 1, 13)},
    });
}

// A chain of n operators becomes n pairs joined by n - 1 Ands, folded from the left. Each inner
// operand ends one pair and begins the next, so it appears twice with the same bytes. A pair has
// no node of its own in the source, and both it and the And stand at 0 and 0.
TEST(Operators, ComparisonChainsJoinPairsWithAnd) {
    // Holds only where the first operator is one byte wide; the `a == b in c` row needs 5 to 6 and
    // writes its own reference.
    const std::string b = ref("b", 4, 5);
    expect_statements({
        {"two operators", "a < b < c", op0("And", {op0("Lt", {a(), b}), op0("Lt", {b, ref("c", 8, 9)})})},
        {"three operators fold from the left", "a < b <= c < d",
         op0("And", {op0("And", {op0("Lt", {a(), b}), op0("Le", {b, ref("c", 9, 10)})}),
                     op0("Lt", {ref("c", 9, 10), ref("d", 13, 14)})})},
        {"mixed operators", "a == b in c",
         op0("And", {op0("Eq", {a(), ref("b", 5, 6)}), op0("In", {ref("b", 5, 6), ref("c", 10, 11)})})},
        {"a call in the middle is copied into both pairs", "a < f() < c",
         op0("And", {op0("Lt", {a(), call(ref("f", 4, 5), {}, 4, 7)}),
                     op0("Lt", {call(ref("f", 4, 5), {}, 4, 7), ref("c", 10, 11)})})},
    });
}

TEST(Operators, NestedComparisonChainsCannotGrowWithoutBound) {
    // Each level's middle operand is the chain of the level below, copied once more per
    // level: 2**depth nodes, refused once the copies pass the budget.
    std::string chain = "x";
    // Counting a name as one node, a level holds the lower chain twice plus five nodes: 1, 7, 19
    // and so on, or 6 * 2**n - 5 after n levels. That passes 1048576 at level 18, so 40 levels are
    // far beyond the budget, and building them in full would take trillions of nodes.
    for (int level = 0; level < 40; ++level) chain = "a < (" + chain + ") < b";
    EXPECT_EQ(convert_statement(chain), "error: Comparison chain too large: its operand copies exceed 1048576 nodes");
    // A dozen levels stays well inside.
    std::string small = "x";
    // By the same count twelve levels give 6 * 4096 - 5 = 24571 nodes, a small part of the budget.
    for (int level = 0; level < 12; ++level) small = "a < (" + small + ") < b";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The full text is too long to spell out, and the outermost operation is enough to show
    // that the conversion succeeded.
    EXPECT_EQ(convert_statement(small).rfind("Op { opcode: And", 0), 0u);
}

// The failing call stands in turn as left operand, right operand and operand of a prefix operator.
// The message must arrive unchanged, with nothing added by the operator around it.
TEST(Operators, OperandErrorsPassThroughInOrder) {
    EXPECT_EQ(convert_statement("(g)(1) + 2"), "error: Call without function");
    EXPECT_EQ(convert_statement("1 < (g)(1)"), "error: Call without function");
    EXPECT_EQ(convert_statement("-(g)(1)"), "error: Call without function");
    EXPECT_EQ(convert_statement("not (g)(1)"), "error: Call without function");
    EXPECT_EQ(convert_statement("1 ** (g)(1)"), "error: Call without function");
}

TEST(Operators, RepairedTrees) {
    // `1 +` recovers with a zero-width MISSING identifier as the right operand.
    EXPECT_EQ(convert_any("1 +"), program({op("Add", {int_(1), ref("", 3, 3)}, 0, 3)}));
}

TEST(Operators, MessagesOfDamagedTrees) {
    using morvel::frontend::convert_additive;
    using morvel::frontend::convert_comparison;
    using morvel::frontend::convert_multiplicative;
    using morvel::frontend::convert_shift;
    using morvel::frontend::convert_unary;
    // Operator nodes of one kind handed to the converter of another stand in for trees the
    // grammar does not make.
    EXPECT_EQ(convert_node_with(convert_additive, "a * b", "multiplicative"), "error: Unknown operator: *");
    // Each converter accepts only the operators of its own kind, so a sign that is valid elsewhere
    // is still unknown here.
    EXPECT_EQ(convert_node_with(convert_multiplicative, "a + b", "additive"), "error: Unknown operator: +");
    EXPECT_EQ(convert_node_with(convert_additive, "a | b", "bit_or"), "error: Unknown operator: |");
    // The text after the colon is empty: unlike the converters above, this one does not name the
    // sign it was given.
    EXPECT_EQ(convert_node_with(convert_shift, "a + b", "additive"), "error: Unknown shift operator: ");
    // Both operands are present here, so it is the lack of a comparison operator that is refused;
    // the next check has a single operand and no operator.
    EXPECT_EQ(convert_node_with(convert_comparison, "a + b", "additive"), "error: comparison: invalid structure");
    EXPECT_EQ(convert_node_with(convert_comparison, "x", "statement"), "error: comparison: invalid structure");
    // One operand: the operand alone; none: None.
    EXPECT_EQ(convert_node_with(convert_additive, "(x)", "group"), ref("x", 1, 2));
    // An empty block offers no operand at all, and the result is None rather than an error.
    EXPECT_EQ(convert_node_with(convert_additive, "{}", "block"), none);
    // An unknown prefix operator leaves the operand unchanged.
    EXPECT_EQ(convert_node_with(convert_unary, "a + b", "additive"), ref("b", 4, 5));
    // With no sign to apply, the inner name comes back at its own bytes 1 to 2, not at those of
    // the parentheses.
    EXPECT_EQ(convert_node_with(convert_unary, "(x)", "group"), ref("x", 1, 2));
}

}  // namespace operators_test
