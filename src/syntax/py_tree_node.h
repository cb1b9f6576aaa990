// The Python class TreeNode: a read-only copy of one syntax node and its whole subtree, and
// build_tree_node, which makes one from a node of a parse tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "python/binding.h"

namespace morvel::frontend {

// Where a node lies, as the parser reports it: byte offsets, 0-based rows and byte columns.
struct TreeNodeSpan {
    uint32_t start_byte = 0;
    uint32_t end_byte = 0;
    uint32_t start_row = 0;
    uint32_t start_col = 0;
    uint32_t end_row = 0;
    uint32_t end_col = 0;
};

class TreeNode {
public:
    // `kind` points into the constant language record and outlives every node. `source` is a
    // bytes object of the text the tree was parsed from, shared by all nodes of the tree: a
    // node's text is cut from it when asked for, so a deep tree holds no copy per level.
    TreeNode(const char* kind, const TreeNodeSpan& span, py::Ref source, std::vector<py::Ref> children);
    // Made in place inside its Python object, never copied or moved.
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;
    ~TreeNode();

    // The node's bytes as text, or nothing when they are not well-formed UTF-8.
    std::optional<std::string_view> text_view() const noexcept;

    std::string_view kind() const noexcept { return kind_; }
    uint32_t start_byte() const noexcept { return span_.start_byte; }
    uint32_t end_byte() const noexcept { return span_.end_byte; }
    uint32_t start_row() const noexcept { return span_.start_row; }
    uint32_t start_col() const noexcept { return span_.start_col; }
    uint32_t end_row() const noexcept { return span_.end_row; }
    uint32_t end_col() const noexcept { return span_.end_col; }
    // The empty text stands for bytes that are not well-formed UTF-8.
    std::string_view text() const noexcept { return text_view().value_or(std::string_view()); }
    // A new list on every read, holding the same child objects.
    const std::vector<py::Ref>& children() const noexcept { return children_; }
    std::string pretty() const;
    py::Ref repr() const;

private:
    const char* kind_;
    TreeNodeSpan span_;
    py::Ref source_;
    std::vector<py::Ref> children_;  // TreeNode objects, in source order
};

const py::ClassSpec& python_class(py::Tag<TreeNode>);

// The TreeNode object of `node` and its whole subtree (named and anonymous children), with
// texts cut from `source`, the UTF-8 bytes the tree was parsed from. Walks the tree with an
// explicit stack, so any depth is safe. Fails only with the Python error of making an object.
py::PyResult<py::Ref> build_tree_node(TSNode node, std::string_view source);

}  // namespace morvel::frontend
