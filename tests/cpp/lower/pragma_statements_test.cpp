// Pragma statements: one Pragma operation over the arguments in source order and kind,
// qualified arguments reduced to their attribute name, positions and errors.
#include <gtest/gtest.h>

#include "lower/converter_table.h"
#include "statement_test_support.h"

namespace pragma_statements_test {

using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;

TEST(PragmaStatement, ArgumentsKeepOrderAndKind) {
    expect_statements({
        {"one string argument", "pragma(\"optimize\")", op("Pragma", {str("optimize")}, 0, 18)},
        {"string and integer", "pragma(\"optimize\", 2)", op("Pragma", {str("optimize"), int_(2)}, 0, 21)},
        {"every argument kind", "pragma('s', True, False, 0x10, a.b)",
         op("Pragma", {str("s"), boolean(true), boolean(false), int_(16), str("b")}, 0, 35)},
        {"qualified arguments keep only the attribute", "pragma(a.x, b.x)", op("Pragma", {str("x"), str("x")}, 0, 16)},
        {"triple-quoted string", "pragma(\"\"\"doc\"\"\")", op("Pragma", {str("doc")}, 0, 17)},
        {"arguments over several lines", "pragma(\n  \"a\",\n  1\n)", op("Pragma", {str("a"), int_(1)}, 0, 20)},
    });
    // The operation spans the keyword and both parentheses, wherever the statement stands.
    EXPECT_EQ(convert_test::convert_statement("{ pragma(\"a\") }"), block({op("Pragma", {str("a")}, 2, 13)}, 0, 15));
    EXPECT_EQ(convert_test::convert_program("x\n  pragma(\"a\")"),
              program({ref("x", 0, 1), op("Pragma", {str("a")}, 4, 15)}));
}

TEST(PragmaStatement, Errors) {
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    ASSERT_NE(bad, other_bad);
    expect_statements({
        {"a failing integer", "pragma(\"a\", " + kBadNumber + ")", bad},
        {"the first failing argument", "pragma(" + kBadNumber + ", " + kOtherBadNumber + ")", bad},
    });
    using morvel::frontend::convert_pragma_qualified;
    EXPECT_EQ(apply_converter(&convert_pragma_qualified, "pragma(a.b)", "pragma_qualified"), str("b"));
    // The grammar always gives both names; a node with fewer children is refused.
    EXPECT_EQ(apply_converter(&convert_pragma_qualified, "x", "identifier"),
              error_text("pragma_qualified: expected namespace.attr"));
    EXPECT_EQ(apply_converter(&convert_pragma_qualified, "(x)", "group"),
              error_text("pragma_qualified: expected namespace.attr"));
}

}  // namespace pragma_statements_test
