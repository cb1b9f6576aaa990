// The Python class IRNode: a read-only view of one IR node that owns its whole subtree. Every
// attribute is computed afresh from the node; children come back as new IRNode objects around
// copies, so nothing refers back into the tree. Python cannot create or subclass the class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/ir.h"
#include "python/binding.h"

namespace morvel::ir {

class IRNode {
public:
    explicit IRNode(IR node) noexcept : node_(std::move(node)) {}

    const IR& node() const noexcept { return node_; }

    std::string_view kind() const noexcept;
    std::optional<std::string_view> opcode() const noexcept;
    std::vector<IRNode> args() const;
    py::PyResult<py::Ref> kwargs() const;
    bool tail() const noexcept;
    py::Ref start_byte() const;
    py::Ref end_byte() const;
    py::Ref value() const;
    std::optional<std::string_view> name() const noexcept;
    std::string to_json() const;
    std::string repr() const;

private:
    IR node_;
};

const py::ClassSpec& python_class(py::Tag<IRNode>);

// A tree as a Python list of IRNode: the statements of a Program in order, or the one node.
py::PyResult<py::Ref> ir_node_list(IR tree);

}  // namespace morvel::ir
