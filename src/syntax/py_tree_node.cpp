// TreeNode: its fields, its repr, its Python class, and a teardown that does not recurse.
#include "syntax/py_tree_node.h"

#include <cstddef>
#include <utility>

#include "base/utf8.h"

namespace morvel::frontend {

TreeNode::TreeNode(const char* kind, const TreeNodeSpan& span, py::Ref source, std::vector<py::Ref> children)
    : kind_(kind != nullptr ? kind : ""), span_(span), source_(std::move(source)), children_(std::move(children)) {}

TreeNode::~TreeNode() {
    // Dropping a child that nobody else holds would destroy its subtree from inside this
    // destructor, one native frame per level. Instead, the children of every such child are
    // taken over first, so each node goes with no children left and the depth never matters.
    std::vector<py::Ref> pending = std::move(children_);
    while (!pending.empty()) {
        py::Ref child = std::move(pending.back());
        pending.pop_back();
        if (Py_REFCNT(child.get()) == 1) {
            std::vector<py::Ref>& grandchildren = py::instance_of<TreeNode>(child.get())->value().children_;
            for (py::Ref& grandchild : grandchildren) pending.push_back(std::move(grandchild));
            grandchildren.clear();
        }
    }
}

std::optional<std::string_view> TreeNode::text_view() const noexcept {
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(source_.get()));
    if (span_.start_byte > span_.end_byte || span_.end_byte > size) return std::nullopt;
    std::string_view text(PyBytes_AS_STRING(source_.get()) + span_.start_byte, span_.end_byte - span_.start_byte);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

py::Ref TreeNode::repr() const {
    return py::Ref::steal(PyUnicode_FromFormat("<TreeNode %s %u..%u>", kind_, unsigned{span_.start_byte},
                                               unsigned{span_.end_byte}));
}

const py::ClassSpec& python_class(py::Tag<TreeNode>) {
    static constexpr py::Method methods[] = {
        py::method<&TreeNode::pretty>("pretty", "pretty($self)\n--\n\nAn indented dump of the node and its subtree."),
    };
    static constexpr py::Property properties[] = {
        py::getter<&TreeNode::kind>("kind"),
        py::getter<&TreeNode::start_byte>("start_byte"),
        py::getter<&TreeNode::end_byte>("end_byte"),
        py::getter<&TreeNode::start_row>("start_row"),
        py::getter<&TreeNode::start_col>("start_col"),
        py::getter<&TreeNode::end_row>("end_row"),
        py::getter<&TreeNode::end_col>("end_col"),
        py::getter<&TreeNode::text>("text"),
        py::getter<&TreeNode::children>("children"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&TreeNode::repr>()};
    static const py::ClassSpec spec{
        .name = "TreeNode",
        .module = "morvel._zolt",
        .doc = "A Python-accessible representation of a tree-sitter Node",
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::frontend
