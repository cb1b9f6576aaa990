// Deep nesting and very long lines parse without crashing. Trees are inspected with cursors
// only: printing or walking them recursively would itself overflow the stack.
#include <gtest/gtest.h>

#include <string>

#include "grammar_test_support.h"

namespace {

// Parses inputs of extreme depth or length and checks the shape of the resulting trees. Sources
// are built with repeat(), parsed through the support header, and measured by shape(), which
// reports depth and node counts from a single cursor walk. Balanced nesting, long lines and many
// statements must give error-free trees, and where nodes are counted the count must match the
// repetitions exactly. Unbalanced nesting must still return a tree, with an error in it.
constexpr size_t kDepth = 5000;

struct TreeShape {
    uint32_t max_depth = 0;
    size_t named_nodes = 0;
    size_t nodes_of_kind = 0;
};

// Walks the tree in pre-order with one cursor, so the native stack does not grow with the depth of
// the tree. The root counts as depth 0. The tree must not be null, which is why callers assert on
// the parse result first.
TreeShape shape(const TSTree* tree, const char* kind) {
    TreeShape out;
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
    uint32_t depth = 0;
    for (;;) {
        const TSNode node = ts_tree_cursor_current_node(&cursor);
        if (ts_node_is_named(node)) ++out.named_nodes;
        // Comparing through string_view compares the characters; two plain const char* operands
        // would compare addresses.
        if (std::string_view(ts_node_type(node)) == kind) ++out.nodes_of_kind;
        if (depth > out.max_depth) out.max_depth = depth;
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            ++depth;
            continue;
        }
        bool moved = false;
        // Climbs until some ancestor has a next sibling. At the root goto_parent fails with moved
        // still false, and that ends the outer loop.
        while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
            if (!ts_tree_cursor_goto_parent(&cursor)) break;
            --depth;
        }
        if (!moved) break;
    }
    ts_tree_cursor_delete(&cursor);
    return out;
}

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct NestingCase {
    const char* label;
    std::string source;
    const char* kind;  // the node kind each level adds
};

TEST(Robustness, DeeplyNestedConstructsParse) {
    const NestingCase cases[] = {
        {"parentheses", repeat("(", kDepth) + "x" + repeat(")", kDepth), "group"},
        {"blocks", repeat("{", kDepth) + repeat("}", kDepth), "block"},
        {"bracket lists", repeat("[", kDepth) + repeat("]", kDepth), "bracket_list"},
        {"calls", repeat("f(", kDepth) + repeat(")", kDepth), "call"},
        {"prefix operators", repeat("-", kDepth) + "x", "unary"},
        {"powers", repeat("x ** ", kDepth) + "x", "exponent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto tree = grammar_test::parse(c.source);
        ASSERT_NE(tree, nullptr);
        EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
        const TreeShape s = shape(tree.get(), c.kind);
        // The count is exact: "x ** " repeated 5000 times plus a final "x" has 5000 operators,
        // hence 5000 exponent nodes. Depth is only a lower bound, since other nodes may sit
        // between or around the counted ones.
        EXPECT_EQ(s.nodes_of_kind, kDepth);
        EXPECT_GE(s.max_depth, kDepth);
    }
}

TEST(Robustness, UnbalancedNestingIsAnErrorNotACrash) {
    for (const std::string& source : {repeat("(", kDepth), repeat("{", kDepth), repeat(")", kDepth),
                                      repeat("[", kDepth) + repeat(")", kDepth)}) {
        const auto tree = grammar_test::parse(source);
        ASSERT_NE(tree, nullptr);
        EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get())));
    }
}

TEST(Robustness, VeryLongLinesParse) {
    constexpr size_t kTerms = 100000;
    // One leading operand and 100000 further ones are joined by 100000 operators, and each
    // operator adds one additive node.
    const std::string sum = "x = 1" + repeat(" + 1", kTerms);
    auto tree = grammar_test::parse(sum);
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
    EXPECT_EQ(shape(tree.get(), "additive").nodes_of_kind, kTerms);

    const std::string big = repeat("a", 1 << 20);
    const std::string sources[] = {"s = \"" + big + "\"", "# " + big, big + " = 1", "x = [" + repeat("1, ", kTerms) + "]"};
    for (const std::string& source : sources) {
        tree = grammar_test::parse(source);
        ASSERT_NE(tree, nullptr);
        const TSNode root = ts_tree_root_node(tree.get());
        EXPECT_FALSE(ts_node_has_error(root));
        // An error-free root must also reach the last byte, so a tree that stopped short of the
        // long token or list would fail here.
        EXPECT_EQ(ts_node_end_byte(root), source.size());
    }
}

TEST(Robustness, ManyStatements) {
    constexpr size_t kLines = 50000;
    const auto tree = grammar_test::parse(repeat("x = 1\n", kLines));
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
    EXPECT_EQ(shape(tree.get(), "statement").nodes_of_kind, kLines);
}

}  // namespace
