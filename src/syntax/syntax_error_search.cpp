// Pre-order search for the first error node with a tree cursor.
#include "syntax/syntax_error_search.h"

namespace morvel::frontend {

namespace {

bool is_error_or_missing(TSNode node) { return ts_node_is_error(node) || ts_node_is_missing(node); }

class CursorGuard {
public:
    explicit CursorGuard(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;
    ~CursorGuard() { ts_tree_cursor_delete(&cursor_); }
    TSTreeCursor* get() { return &cursor_; }

private:
    TSTreeCursor cursor_;
};

}  // namespace

std::optional<TSNode> first_syntax_error_node(TSNode node) {
    // has_error is set on every ancestor of an ERROR or MISSING node, so a subtree without it
    // holds nothing to find: skipping it keeps the pre-order result and the search stays
    // proportional to depth times fan-out instead of the whole tree.
    if (ts_node_is_null(node)) return std::nullopt;
    if (is_error_or_missing(node)) return node;
    if (!ts_node_has_error(node)) return std::nullopt;
    CursorGuard guard(node);
    TSTreeCursor* cursor = guard.get();
    for (;;) {
        const TSNode current = ts_tree_cursor_current_node(cursor);
        if (is_error_or_missing(current)) return current;
        if (ts_node_has_error(current) && ts_tree_cursor_goto_first_child(cursor)) continue;
        // Next node in pre-order that is not below `current`; the cursor cannot climb above
        // the node it was created on, so the walk ends there.
        while (!ts_tree_cursor_goto_next_sibling(cursor)) {
            if (!ts_tree_cursor_goto_parent(cursor)) return std::nullopt;
        }
    }
}

}  // namespace morvel::frontend
