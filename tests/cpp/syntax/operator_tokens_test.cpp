// Which tokens make up operator nodes. The printed trees hide anonymous tokens, so these cases
// look at the children of the first node of a kind: two-word operators are two tokens, "!="
// is one, and each level of the tower keeps its own operator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar_test_support.h"

namespace {

// The first node of `kind` in pre-order, found with a cursor.
std::optional<TSNode> find_first(const TSTree* tree, std::string_view kind) {
    // The cursor owns memory, so both ways out of the loop lead to the delete below. The returned
    // node points into the tree, which the caller must keep alive while using it.
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
    std::optional<TSNode> found;
    for (;;) {
        const TSNode node = ts_tree_cursor_current_node(&cursor);
        // The string_view on the left makes this a comparison of text, not of pointers.
        if (kind == ts_node_type(node)) {
            found = node;
            break;
        }
        if (ts_tree_cursor_goto_first_child(&cursor)) continue;
        bool moved = false;
        // With no child to enter, climbs until some ancestor has a next sibling. A cursor cannot
        // leave the node it was created on, so goto_parent fails at the root, moved stays false
        // and the search ends with nothing found.
        while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
            if (!ts_tree_cursor_goto_parent(&cursor)) break;
        }
        if (!moved) break;
    }
    ts_tree_cursor_delete(&cursor);
    return found;
}

std::vector<std::string> child_kinds(TSNode node) {
    std::vector<std::string> out;
    // ts_node_child counts anonymous tokens and comments as well as named nodes.
    for (uint32_t i = 0; i < ts_node_child_count(node); ++i) out.emplace_back(ts_node_type(ts_node_child(node, i)));
    return out;
}

struct TokenCase {
    const char* source;
    const char* kind;
    std::vector<std::string> children;
};

TEST(OperatorTokens, ChildrenOfOperatorNodes) {
    // Just the first node of the kind is compared, so a text must not hold another one earlier in
    // pre-order. In "a = b = c" a single assignment holds both "=" tokens, and in "x = 1 # c" the
    // comment hangs beside the statement, not inside it.
    const TokenCase cases[] = {
        {"a not in b", "comp_op", {"not", "in"}},
        {"a is not b", "comp_op", {"is", "not"}},
        {"a != b", "comp_op", {"!="}},
        {"a <= b", "comp_op", {"<="}},
        {"struct S { op not in (x) }", "operator_symbol", {"not", "in"}},
        {"struct S { op != (x) }", "operator_symbol", {"!="}},
        {"struct S { op // (x) }", "operator_symbol", {"//"}},
        {"struct S { op ~ () }", "struct_method", {"op", "operator_symbol", "(", ")"}},
        {"a // b", "mul_div_op", {"//"}},
        {"a >> b", "shift_op", {">>"}},
        {"a - b", "add_sub_op", {"-"}},
        {"-a", "unary_op", {"-"}},
        {"a ?? b", "null_coalesce", {"identifier", "??", "identifier"}},
        {"not a", "bool_not", {"not", "identifier"}},
        {"xs.[- 1]", "bcast_op", {"-"}},
        {"xs.[abs]", "bcast_unary_op", {"abs"}},
        {"xs.[:]", "fullslice", {".[", "slice_range", "]"}},
        {"f\"{x=}\"", "fstring_debug", {"="}},
        {"f\"{x=!r}\"", "interpolation", {"{", "identifier", "fstring_debug", "!", "fstring_conversion", "}"}},
        {"~[]", "literal", {"nd_empty_topos"}},
        {"for k, v in d {}", "for_stmt", {"for", "unpack_target", "in", "identifier", "block"}},
        {"@a\n@b\nx = 1", "assignment", {"decorator", "decorator", "lvalue", "=", "literal"}},
        {"a = b = c", "assignment", {"lvalue", "=", "lvalue", "=", "identifier"}},
        {"x = 1 # c", "source_file", {"statement", "comment"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto tree = grammar_test::parse(c.source);
        ASSERT_NE(tree, nullptr);
        // A tree with errors can still contain the wanted node, so a match alone would not show
        // that the text is valid.
        ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
        const auto node = find_first(tree.get(), c.kind);
        ASSERT_TRUE(node.has_value()) << "no " << c.kind;
        EXPECT_EQ(child_kinds(*node), c.children);
    }
}

TEST(OperatorTokens, LiteralTokensKeepTheirText) {
    // Node offsets are bytes into this string, so the text parsed and the text cut must be the
    // same. The integer spans bytes 4 to 8, which gives "0x1F".
    const std::string source = "x = 0x1F + 2.5e3 + \"s\\n\" + f\"a{b:>3}\"";
    const auto tree = grammar_test::parse(source);
    ASSERT_NE(tree, nullptr);
    const auto text = [&](const char* kind) {
        const auto node = find_first(tree.get(), kind);
        // Makes an absent node fail the comparison instead of dereferencing an empty optional.
        if (!node) return std::string("<none>");
        return source.substr(ts_node_start_byte(*node), ts_node_end_byte(*node) - ts_node_start_byte(*node));
    };
    EXPECT_EQ(text("integer"), "0x1F");
    EXPECT_EQ(text("float"), "2.5e3");
    // The node includes its quotes, and the escape stays as written: a backslash and an n.
    EXPECT_EQ(text("string"), "\"s\\n\"");
    EXPECT_EQ(text("fstring_text_double"), "a");
    // The colon is not part of the format_spec node.
    EXPECT_EQ(text("format_spec"), ">3");
}

}  // namespace
