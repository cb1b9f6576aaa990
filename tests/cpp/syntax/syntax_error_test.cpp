// Texts the grammar rejects produce ERROR or MISSING nodes at the offending place; texts
// without statements parse cleanly.
#include <gtest/gtest.h>

#include <string>

#include "grammar_test_support.h"

namespace {

// Checks where the grammar reports trouble: for each rejected text, the kind of the first error
// node and its row and column. The rows are parsed through the support header, which also finds
// that first node. A missing node stands for a token the parser supplied itself, while an error
// node covers text it could not fit in. A last table holds texts without statements, which must
// parse without errors and are compared by their printed trees.
enum class ErrorKind { Error, Missing };

struct ErrorCase {
    const char* label;
    const char* source;
    ErrorKind kind;
    uint32_t row;     // of the first error node, counted from 0
    uint32_t column;  // in bytes, counted from 0
};

TEST(SyntaxErrors, FirstErrorNodeKindAndPlace) {
    // The place is that of the error node, which may start well before the offending token. For
    // "while x" the node begins at column 0, covering the whole attempt, whereas in "f(a=1, 2)"
    // only the positional argument at column 7 is wrong. In the chained assignment "a = b = " the
    // missing value sits at column 7, directly after the second equals sign and before the
    // trailing blank.
    const ErrorCase cases[] = {
        {"two values in parentheses are not a tuple", "(a, b)", ErrorKind::Error, 0, 0},
        {"a bracket dict cannot begin with a line break", "x = {\n\"a\": 1\n}", ErrorKind::Error, 1, 3},
        {"a field after a method", "struct S { f()\nx }", ErrorKind::Error, 1, 0},
        {"an except block needs a clause", "try { } except { }", ErrorKind::Error, 0, 8},
        {"a match needs a case", "match x { }", ErrorKind::Error, 0, 0},
        {"a comment line before else ends the if", "if a { 1 }\n# c\nelse { 2 }", ErrorKind::Error, 2, 0},
        {"three line feeds before else end the if", "if a { 1 }\n\n\nelse { 2 }", ErrorKind::Error, 3, 0},
        {"three line feeds before a dot end the statement", "a\n\n\n.b", ErrorKind::Error, 3, 0},
        {"blanks on the empty line before a dot", "a\n  \n.b", ErrorKind::Error, 2, 0},
        {"a keyword that starts expressions cannot be assigned", "set = 1", ErrorKind::Error, 0, 0},
        {"unclosed argument list", "f(", ErrorKind::Error, 0, 1},
        {"assignment without a value", "x = ", ErrorKind::Missing, 0, 3},
        {"chained assignment without a value", "a = b = ", ErrorKind::Missing, 0, 7},
        {"operator without a right operand", "1 +", ErrorKind::Missing, 0, 3},
        {"struct without a name", "struct { }", ErrorKind::Error, 0, 0},
        {"two expressions without a separator", "a b", ErrorKind::Error, 0, 0},
        {"unterminated string", "\"abc", ErrorKind::Error, 0, 0},
        {"unterminated long string", "\"\"\"abc", ErrorKind::Error, 0, 0},
        {"digits and a dot without a digit are not a float", "x = 1.", ErrorKind::Error, 0, 5},
        {"a line starting with a dot and digits continues the previous line", "1.5\n.5", ErrorKind::Error, 1, 0},
        {"enum variants have no values", "enum E { A = 1 }", ErrorKind::Error, 0, 11},
        {"keyword arguments come last", "f(a=1, 2)", ErrorKind::Error, 0, 7},
        {"the variadic parameter comes last", "(x, *y, z) => { }", ErrorKind::Error, 0, 0},
        {"unknown conversion in a formatted string", "f\"{x!q}\"", ErrorKind::Error, 0, 3},
        {"extends given twice", "struct S extends(A) extends(B) {}", ErrorKind::Error, 0, 20},
        {"unclosed empty topos", "x = ~[", ErrorKind::Missing, 0, 6},
        {"else without a block", "if a { 1 } else", ErrorKind::Error, 0, 11},
        {"two operators in a row", "x = y +* 2", ErrorKind::Error, 0, 7},
        {"a literal is not an assignment target", "1 = 2", ErrorKind::Error, 0, 0},
        {"while without a body", "while x", ErrorKind::Error, 0, 0},
        {"a separator needs a statement before it", ";;\n;", ErrorKind::Missing, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto tree = grammar_test::parse(c.source);
        ASSERT_NE(tree, nullptr);
        // The root's flag is set for missing nodes as well as error nodes, so this holds for both
        // kinds of row.
        EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get())));
        const auto error = grammar_test::first_error(tree.get());
        ASSERT_TRUE(error.has_value());
        // Both predicates are checked, because a node that is not missing need not be an error
        // node; together they pin the kind exactly.
        EXPECT_EQ(ts_node_is_missing(*error), c.kind == ErrorKind::Missing);
        EXPECT_EQ(ts_node_is_error(*error), c.kind == ErrorKind::Error);
        // Tree-sitter points count from 0, so these figures are one less than the line and column
        // in the report sentences: "x = ~[" is column 6 here and column 7 there.
        const TSPoint start = ts_node_start_point(*error);
        EXPECT_EQ(start.row, c.row);
        EXPECT_EQ(start.column, c.column);
        if (c.kind == ErrorKind::Missing) {
            // A missing node consumes no input, so it starts and ends at the same byte.
            EXPECT_EQ(ts_node_start_byte(*error), ts_node_end_byte(*error));
        }
    }
}

TEST(SyntaxErrors, MissingNodeNamesWhatWasExpected) {
    const auto tree = grammar_test::parse("x = ~[");
    ASSERT_NE(tree, nullptr);
    const auto error = grammar_test::first_error(tree.get());
    ASSERT_TRUE(error.has_value());
    // The type of an anonymous token is its literal text, so the node itself says which character
    // was expected.
    EXPECT_STREQ(ts_node_type(*error), "]");
}

struct CleanCase {
    const char* label;
    const char* source;
    const char* expected;
};

// Blanks, tabs and line breaks leave no nodes at all, so those texts give a bare source_file.
// Comments do become nodes, one for each comment line, directly under the root.
TEST(SyntaxErrors, TextsWithoutStatementsParseCleanly) {
    const CleanCase cases[] = {
        {"empty text", "", "(source_file)"},
        {"blanks and line breaks", "   \n\t\n", "(source_file)"},
        {"carriage returns and line feeds", "\r\n\r\n", "(source_file)"},
        {"a comment", "# only", "(source_file (comment))"},
        {"comment lines", "#a\n#b\n", "(source_file (comment) (comment))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto tree = grammar_test::parse(c.source);
        ASSERT_NE(tree, nullptr);
        const TSNode root = ts_tree_root_node(tree.get());
        EXPECT_FALSE(ts_node_has_error(root));
        EXPECT_EQ(grammar_test::node_string(root), c.expected);
    }
}

}  // namespace
