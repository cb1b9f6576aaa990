// build_tree_node: one pass of a tree cursor over a subtree, making the TreeNode objects
// bottom-up on an explicit stack (a node's object needs its finished children).
#include <utility>
#include <vector>

#include "syntax/py_tree_node.h"

namespace morvel::frontend {

namespace {

class Cursor {
public:
    explicit Cursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor() { ts_tree_cursor_delete(&cursor_); }

    bool first_child() { return ts_tree_cursor_goto_first_child(&cursor_); }
    bool next_sibling() { return ts_tree_cursor_goto_next_sibling(&cursor_); }
    bool parent() { return ts_tree_cursor_goto_parent(&cursor_); }
    TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }

private:
    TSTreeCursor cursor_;
};

// A node whose children are still being built.
struct OpenNode {
    TSNode node;
    std::vector<py::Ref> children;

    explicit OpenNode(TSNode n) : node(n) { children.reserve(ts_node_child_count(n)); }
};

TreeNodeSpan span_of(TSNode node) {
    const TSPoint start = ts_node_start_point(node);
    const TSPoint end = ts_node_end_point(node);
    return TreeNodeSpan{
        .start_byte = ts_node_start_byte(node),
        .end_byte = ts_node_end_byte(node),
        .start_row = start.row,
        .start_col = start.column,
        .end_row = end.row,
        .end_col = end.column,
    };
}

}  // namespace

py::PyResult<py::Ref> build_tree_node(TSNode node, std::string_view source) {
    py::Ref shared = py::Ref::steal(PyBytes_FromStringAndSize(source.data(), static_cast<Py_ssize_t>(source.size())));
    if (!shared) return py::error_already_set();
    Cursor cursor(node);
    // The stack mirrors the cursor's path from `node` down to the current node. On failure
    // it goes out of scope and releases every object made so far.
    std::vector<OpenNode> open;
    open.emplace_back(node);
    for (;;) {
        if (cursor.first_child()) {
            open.emplace_back(cursor.node());
            continue;
        }
        // The current node is complete: close it, and its ancestors while they have no next child.
        for (;;) {
            OpenNode done = std::move(open.back());
            open.pop_back();
            py::Ref made = py::make_instance<TreeNode>(ts_node_type(done.node), span_of(done.node), shared.clone(),
                                                       std::move(done.children));
            if (!made) return py::error_already_set();
            if (open.empty()) return made;
            open.back().children.push_back(std::move(made));
            if (cursor.next_sibling()) {
                open.emplace_back(cursor.node());
                break;
            }
            cursor.parent();
        }
    }
}

}  // namespace morvel::frontend
