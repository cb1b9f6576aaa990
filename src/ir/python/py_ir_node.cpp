// IRNode: attributes, texts and the class description.
#include "ir/python/py_ir_node.h"

#include <utility>

#include "base/repr_text.h"
#include "ir/ir_json_compact.h"
#include "ir/ir_tree_ops.h"
#include "ir/python/py_big_int.h"

namespace morvel::ir {

namespace {

// Turns one IR node into the Python values that the attributes of an IRNode object show. Each
// attribute depends on the node's kind; a kind that lacks the thing asked for gives None, False,
// -1 or an empty container instead of an error. Children and keyword values go out as new IRNode
// objects around clones, so Python may keep a child after its parent is gone. Trees enter through
// ir_node_list, which moves statements in rather than cloning them, and python_class ties the
// member functions to their Python names.
py::Ref node_text_object(std::string_view text) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Clones each child with its subtree, so one read of args costs time in proportion to everything
// below the node. Keep the list rather than reading the attribute again inside a loop.
std::vector<IRNode> wrapped_copies(const std::vector<IR>& nodes) {
    std::vector<IRNode> wrapped;
    wrapped.reserve(nodes.size());
    for (const IR& node : nodes) wrapped.emplace_back(clone_ir(node));
    return wrapped;
}

// The result points into `node` and is valid only as long as that node. Null means the kind has no
// keywords at all, which kwargs() turns into the same empty dict as an Op without any.
const Kwargs* keywords_of(const IR& node) {
    if (node.is(IRKind::Op)) return &node.op().kwargs;
    if (node.is(IRKind::Call)) return &node.call().kwargs;
    return nullptr;
}

// Op and Call hold unsigned offsets, Ref signed ones; every other kind has none.
py::Ref position(const IR& node, bool start) {
    switch (node.kind()) {
        case IRKind::Op:
            return py::Ref::steal(PyLong_FromUnsignedLongLong(start ? node.op().start_byte : node.op().end_byte));
        case IRKind::Call:
            return py::Ref::steal(PyLong_FromUnsignedLongLong(start ? node.call().start_byte : node.call().end_byte));
        case IRKind::Ref: return py::Ref::steal(PyLong_FromLongLong(start ? node.ref().start : node.ref().end));
        default: return py::Ref::steal(PyLong_FromLong(-1));
    }
}

// Builds the whole text with its closing parenthesis: label "Tuple", count 2 and unit "items" give
// IRNode(Tuple, 2 items).
std::string counted(std::string_view label, size_t count, std::string_view unit) {
    std::string text = "IRNode(";
    text += label;
    text += ", ";
    text += std::to_string(count);
    text += ' ';
    text += unit;
    text += ')';
    return text;
}

}  // namespace

std::string_view IRNode::kind() const noexcept { return ir_kind_name(node_.kind()); }

std::optional<std::string_view> IRNode::opcode() const noexcept {
    if (!node_.is(IRKind::Op)) return std::nullopt;
    return ir_opcode_name(node_.op().opcode);
}

std::vector<IRNode> IRNode::args() const {
    switch (node_.kind()) {
        case IRKind::Op: return wrapped_copies(node_.op().args);
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple:
        case IRKind::Set:
        case IRKind::PatternOr:
        case IRKind::PatternTuple: return wrapped_copies(node_.items());
        // The called function takes index 0 and the arguments follow, so f(a, b) gives three nodes
        // here while repr() counts 2 args. Keyword arguments are left out; kwargs() has them.
        case IRKind::Call: {
            std::vector<IRNode> wrapped;
            wrapped.reserve(node_.call().args.size() + 1);
            wrapped.emplace_back(clone_ir(node_.call().func));
            for (const IR& arg : node_.call().args) wrapped.emplace_back(clone_ir(arg));
            return wrapped;
        }
        case IRKind::PatternLiteral: {
            std::vector<IRNode> wrapped;
            wrapped.emplace_back(clone_ir(node_.pattern_literal()));
            return wrapped;
        }
        case IRKind::Slice: {
            std::vector<IRNode> wrapped;
            wrapped.reserve(3);
            wrapped.emplace_back(clone_ir(node_.slice().start));
            wrapped.emplace_back(clone_ir(node_.slice().stop));
            wrapped.emplace_back(clone_ir(node_.slice().step));
            return wrapped;
        }
        // A kind not listed above reads as having no children, so a new kind with children needs
        // its own case.
        default: return {};
    }
}

py::PyResult<py::Ref> IRNode::kwargs() const {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    const Kwargs* keywords = keywords_of(node_);
    if (keywords == nullptr) return dict;
    // The dict takes its own references, so key and value are released at the end of each round.
    // Should a key occur twice in the entries, the later value replaces the earlier one.
    for (const KwEntry& entry : *keywords) {
        py::Ref key = node_text_object(entry.key);
        if (!key) return py::error_already_set();
        py::Ref value = py::make_instance<IRNode>(clone_ir(entry.value));
        if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return py::error_already_set();
    }
    return dict;
}

// A Call's own mark is not reported: only Op nodes expose it.
bool IRNode::tail() const noexcept { return node_.is(IRKind::Op) && node_.op().tail; }

py::Ref IRNode::start_byte() const { return position(node_, true); }
py::Ref IRNode::end_byte() const { return position(node_, false); }

py::Ref IRNode::value() const {
    switch (node_.kind()) {
        case IRKind::Int: return py::Ref::steal(PyLong_FromLongLong(node_.as_int()));
        case IRKind::BigInt: return python_int_from_decimal(node_.text());
        case IRKind::Float: return py::Ref::steal(PyFloat_FromDouble(node_.as_float()));
        case IRKind::Bool: return py::Ref::steal(PyBool_FromLong(node_.as_bool() ? 1 : 0));
        // Decimal and Imaginary come back as their text in a str, not as Python numbers, so a
        // caller needs kind() to tell them from a String.
        case IRKind::String:
        case IRKind::Decimal:
        case IRKind::Imaginary: return node_text_object(node_.text());
        default: return py::Ref::none();
    }
}

// The views point into this node's own strings, so they are valid only while the node lives
// unchanged.
std::optional<std::string_view> IRNode::name() const noexcept {
    switch (node_.kind()) {
        case IRKind::Identifier:
        case IRKind::PatternVar: return std::string_view(node_.text());
        case IRKind::Ref: return std::string_view(node_.ref().name);
        default: return std::nullopt;
    }
}

// Compact names the form of the data; the printing is still indented. str() of a node gives this
// text too, while repr() gives the summary below.
std::string IRNode::to_json() const { return print_compact_json_pretty(ir_to_compact_value(node_)); }

std::string IRNode::repr() const {
    std::string text = "IRNode(";
    switch (node_.kind()) {
        case IRKind::Int: text += std::to_string(node_.as_int()); break;
        case IRKind::BigInt: text += node_.text(); break;
        case IRKind::Float: append_repr_float(text, node_.as_float()); break;
        case IRKind::String: append_repr_quoted(text, node_.text(), CombiningEscape::Escape); break;
        case IRKind::Bool: text += node_.as_bool() ? "true" : "false"; break;
        // counted() already closes the parenthesis, so cases like this one return at once and skip
        // the shared ending below. Keyword arguments are not part of the number.
        case IRKind::Op: return counted(ir_opcode_name(node_.op().opcode), node_.op().args.size(), "args");
        case IRKind::Identifier: text += "id=" + node_.text(); break;
        case IRKind::Ref: text += "ref=" + node_.ref().name; break;
        case IRKind::List: return counted("List", node_.items().size(), "items");
        case IRKind::Program: return counted("Program", node_.items().size(), "stmts");
        case IRKind::Tuple: return counted("Tuple", node_.items().size(), "items");
        case IRKind::Call: return counted("Call", node_.call().args.size(), "args");
        default: text += ir_kind_name(node_.kind()); break;
    }
    text += ')';
    return text;
}

// Owns `tree`, so the statements are moved out of it and not cloned. Only a Program at the top is
// opened: one with no statements gives an empty list.
py::PyResult<py::Ref> ir_node_list(IR tree) {
    std::vector<IRNode> nodes;
    if (tree.is(IRKind::Program)) {
        std::vector<IR>& statements = tree.items();
        nodes.reserve(statements.size());
        for (IR& statement : statements) nodes.emplace_back(std::move(statement));
    } else {
        nodes.emplace_back(std::move(tree));
    }
    py::Ref list = py::to_ref(std::move(nodes));
    if (!list) return py::error_already_set();
    return list;
}

// The spec is returned by reference, so it and the tables it is built from are static and outlive
// the call.
const py::ClassSpec& python_class(py::Tag<IRNode>) {
    static constexpr py::Method methods[] = {
        py::method<&IRNode::to_json>("to_json", "to_json($self)\n--\n\nCompact JSON representation."),
    };
    static constexpr py::Property properties[] = {
        py::getter<&IRNode::kind>("kind", "The node kind's name (\"Op\", \"Int\", \"Identifier\", ...)."),
        py::getter<&IRNode::opcode>("opcode", "The opcode's name for Op nodes; None for every other kind."),
        py::getter<&IRNode::args>("args",
                                  "The child nodes: operands of an Op, the function then the arguments of a Call, "
                                  "the items of a sequence, the inner pattern, or start, stop and step of a Slice."),
        py::getter<&IRNode::kwargs>("kwargs", "Keyword name to node for Op and Call nodes; empty for other kinds."),
        py::getter<&IRNode::tail>("tail", "The tail-call flag of Op nodes; False for every other kind."),
        py::getter<&IRNode::start_byte>("start_byte", "Start byte of the node in the source; -1 when it has none."),
        py::getter<&IRNode::end_byte>("end_byte", "End byte of the node in the source; -1 when it has none."),
        py::getter<&IRNode::value>("value", "The literal value of Int, BigInt, Float, Bool, String, Decimal and Imaginary "
                                            "nodes; None for every other kind."),
        py::getter<&IRNode::name>("name", "The name of Identifier, Ref and PatternVar nodes; None otherwise."),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&IRNode::repr>(), py::slot_str<&IRNode::to_json>()};
    static const py::ClassSpec spec{
        .name = "IRNode",
        .doc = "Read-only wrapper around IR for Python inspection.\n\nReturned by `Pipeline.parse_to_ir()` and used by\n"
               "`-p 1/2` display and MCP `parse_morvel`.",
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::ir
