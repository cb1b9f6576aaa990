// The ND expressions: `~>` and `~~` with written arguments, with a function alone, the
// declaration forms and their refusals, and the operand-less `~[]`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statement_test_support.h"

namespace nd_expressions_test {

using namespace convert_test;
using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;

// The expected text is either the debug text of the result or a message starting with "error: ",
// so accepted and refused sources share one row type.
struct Row {
    const char* label;
    const char* source;
    std::string expected;
};

// A single operand is taken as the function and gets None in second place, whether it is written
// bare or in parentheses: `~> f` and `~>(f)` give the same result. Any other count is left alone,
// so `~>()` has no operands and `~>(a, b, c)` keeps three.
TEST(NdExpressions, OperandsAreDataThenFunctionOrFunctionThenNone) {
    const std::vector<Row> rows = {
        {"map with data and function", "~>(xs, f)", op0("NdMap", {ref("xs", 3, 5), ref("f", 7, 8)})},
        {"map with a bare function", "~> f", op0("NdMap", {ref("f", 3, 4), none})},
        {"map with its function in parentheses", "~>(f)", op0("NdMap", {ref("f", 3, 4), none})},
        {"map with a lambda", "~> (x) => { x }",
         op0("NdMap", {op("OpLambda", {tuple({str("x")}), block({ref("x", 12, 13)}, 10, 15)}, 3, 15), none})},
        {"map with three arguments keeps them all", "~>(a, b, c)",
         op0("NdMap", {ref("a", 3, 4), ref("b", 6, 7), ref("c", 9, 10)})},
        {"map with no arguments", "~>()", op0("NdMap", {})},
        {"recursion with seed and lambda", "~~(5, g)", op0("NdRecursion", {int_(5), ref("g", 6, 7)})},
        {"recursion declaration", "~~ (n, r) => { n }",
         op0("NdRecursion",
             {op("OpLambda", {tuple({str("n"), str("r")}), block({ref("n", 15, 16)}, 13, 18)}, 3, 18), none})},
        {"recursion declaration of a named lambda", "~~(g)", op0("NdRecursion", {ref("g", 3, 4), none})},
        {"empty topos", "~[]", op0("NdEmptyTopos", {})},
    };
    for (const Row& row : rows) EXPECT_EQ(convert_statement(row.source), row.expected) << row.label;
}

// Without parentheses, a name or a lambda can stand as the function, but a member chain or a call
// is refused and not wrapped into one.
TEST(NdExpressions, OtherOperandsAreRefused) {
    const std::vector<Row> rows = {
        {"map over a member chain", "~> a.b", "error: nd_map: no arguments or function found"},
        {"map over a call", "~> f(1)", "error: nd_map: no arguments or function found"},
    };
    for (const Row& row : rows) EXPECT_EQ(convert_statement(row.source), row.expected) << row.label;
}

TEST(NdExpressions, AnOperandsConversionErrorPassesThrough) {
    // The hex number is too large for int64. Searching backwards from position 0 can only match at
    // the very start, so this checks the prefix and leaves the wording open.
    EXPECT_EQ(convert_statement("~>(0xFFFFFFFFFFFFFFFFFF, f)").rfind("error: ", 0), 0u);
    // Here the bad number sits in the lambda's body, so the error has to pass through the block
    // and the lambda before it reaches the recursion.
    EXPECT_EQ(convert_statement("~~(1, (n, r) => { 0xFFFFFFFFFFFFFFFFFF })").rfind("error: ", 0), 0u);
}

}  // namespace nd_expressions_test
