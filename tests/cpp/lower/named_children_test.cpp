// The children the converters see: the counted shortcuts (no child, one child, a few children
// by index) must give exactly what a cursor walk over every child gives, and the named ones
// what is left once the anonymous tokens and comments are left out, on every node of trees
// with comments in every place, hidden repetitions, wide nodes and error recovery.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert_test_support.h"

namespace {

using morvel::frontend::Converter;

// Every child by cursor: the plain definition of the children.
std::vector<TSNode> reference_children(TSNode node) {
    std::vector<TSNode> out;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            out.push_back(ts_tree_cursor_current_node(&cursor));
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    return out;
}

// The same without anonymous tokens and comments.
std::vector<TSNode> reference_named_children(TSNode node) {
    std::vector<TSNode> out;
    for (TSNode child : reference_children(node)) {
        if (ts_node_is_named(child) && std::string_view(ts_node_type(child)) != "comment") out.push_back(child);
    }
    return out;
}

void expect_same_nodes(std::span<const TSNode> fast, std::span<const TSNode> slow, TSNode parent) {
    EXPECT_EQ(fast.size(), slow.size()) << ts_node_type(parent) << " at byte " << ts_node_start_byte(parent);
    for (size_t i = 0; i < fast.size() && i < slow.size(); ++i) {
        EXPECT_TRUE(ts_node_eq(fast[i], slow[i]))
            << ts_node_type(parent) << " child " << i << ": " << ts_node_type(fast[i]) << " vs " << ts_node_type(slow[i]);
    }
}

// Compares both on every node of the tree (pre-order); returns the number of nodes seen.
size_t expect_same_children_everywhere(TSNode root, std::string_view source) {
    Converter cv(source);
    size_t nodes = 0;
    std::vector<TSNode> pending{root};
    while (!pending.empty()) {
        const TSNode node = pending.back();
        pending.pop_back();
        ++nodes;
        expect_same_nodes(cv.named_children(node), reference_named_children(node), node);
        const morvel::frontend::NodeList all = cv.children(node);
        expect_same_nodes(all, reference_children(node), node);
        // Every child, anonymous ones too, gets checked in its turn.
        for (TSNode child : all) pending.push_back(child);
    }
    return nodes;
}

TEST(NodeChildren, CountedShortcutsAgreeWithTheCursorWalk) {
    const std::vector<std::string> sources = {
        // one named child, alone or beside a comment
        "x\n",
        "# only a comment\n",
        "f(  # why\n  a)\n",
        "(  # c\n 1)\n",
        "[# c\n]\n",
        // a few named children, comments between and after them
        "x = 1 + 2  # sum\n",
        "g(a, # first\n  b, c=1 # kw\n)\n",
        "d = {\"k\": 1, # one\n \"j\": 2}\n",
        "if a { b } elif c { # d\n d } else { e }\n",
        "f = (a, b = 2, *rest, **kw) => { # body\n  a + b\n}\n",
        // wide nodes: more than the indexed shortcut takes, and hidden repetitions
        "xs = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]\n",
        "call(1, 2, 3, 4, 5, 6, 7, k=1, j=2)\n",
        "s = f\"{a} and {b} and {c} and {d} and {e} and {f} and {g}\"\n",
        "try {\n  v = parse(t)\n} except {\n  e: ValueError => { v = None }\n} finally {\n  log(1)\n}\n",
        "match v {\n  1 => { a }\n  [x, *rest] => { b }  # list\n  _ => { c }\n}\n",
        // error recovery: ERROR and MISSING nodes are converted like the others
        "x = (1 +\n",
        "f(a,, b)\n",
        "if { }\n",
    };
    for (const std::string& source : sources) {
        convert_test::Tree tree = convert_test::parse(source);
        ASSERT_TRUE(tree) << source;
        EXPECT_GT(expect_same_children_everywhere(ts_tree_root_node(tree.get()), source), 1u) << source;
    }
}

TEST(NodeChildren, AgreeOnALongProgramWithManyStatements) {
    // The root's statements sit in a balanced tree of hidden repetition nodes.
    std::string source;
    for (int i = 0; i < 300; ++i) {
        source += "v" + std::to_string(i) + " = w(" + std::to_string(i) + ", k=[1, 2])  # note\n";
        if (i % 7 == 0) source += "# a comment line\n";
    }
    convert_test::Tree tree = convert_test::parse(source);
    ASSERT_TRUE(tree);
    const TSNode root = ts_tree_root_node(tree.get());
    EXPECT_EQ(Converter(source).named_children(root).size(), 300u);
    expect_same_children_everywhere(root, source);
}

}  // namespace
