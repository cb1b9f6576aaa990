// TreeSitterParser: its parser, the parse call and its Python class.
#include "frontend/py_tree_sitter_parser.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "ir/python/ir_to_python.h"
#include "lower/node_to_ir.h"
#include "syntax/grammar_language.h"
#include "syntax/py_tree_node.h"
#include "syntax/runtime_abi.h"
#include "syntax/syntax_error_report.h"

namespace morvel::frontend {

namespace {

constexpr int32_t kDefaultLevel = 3;

// A null `level` means the argument was left out and gives 3. When the conversion fails, a Python
// error naming the argument is pending and the caller has to return at once.
py::PyResult<int32_t> read_level(PyObject* level) {
    if (level == nullptr) return kDefaultLevel;
    py::Arg<int32_t> converted;
    if (!converted.load(level)) {
        py::name_argument_error("level");
        return py::error_already_set();
    }
    return converted.get();
}

// Whether the literal None occurs in the node's subtree: such a statement stays in the result
// even though it converts to Python None, while a comment (also None) is dropped.
bool node_contains_none(TSNode node) {
    // Walked with a cursor, not recursion: parse trees of hostile input can be very deep.
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    bool found = false;
    for (;;) {
        // Each node is tested before its children, the starting node included, so a bare None
        // statement is found as well as one nested deep in an expression.
        if (std::string_view(ts_node_type(ts_tree_cursor_current_node(&cursor))) == "none") {
            found = true;
            break;
        }
        if (ts_tree_cursor_goto_first_child(&cursor)) continue;
        bool moved = false;
        // With no child left, climb until some ancestor has a next sibling. For A(B(C), D): C has
        // no sibling, so the cursor goes up to B and from there on to D.
        while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
            // Going to the parent fails at the node the cursor was made on, so the walk ends there
            // and never reaches that node's own siblings.
            if (!ts_tree_cursor_goto_parent(&cursor)) break;
        }
        if (!moved) break;
    }
    // The cursor owns memory of its own; both ways out of the loop are breaks, so that this call
    // is always reached.
    ts_tree_cursor_delete(&cursor);
    return found;
}

// A converter error becomes a Python ValueError with the converter's message; callers only need to
// pass the pending error on.
py::PyResult<py::Ref> node_object(TSNode node, std::string_view source) {
    auto converted = node_to_ir(node, source);
    if (!converted.ok()) return py::raise(PyExc_ValueError, converted.error().message);
    return ir::ir_to_python(std::move(converted).value());
}

// A root of any other type than source_file gives its single object, not a list. The first child
// that fails to convert drops the whole list, which `list` releases on return.
py::PyResult<py::Ref> program_objects(TSNode root, std::string_view source) {
    if (std::string_view(ts_node_type(root)) != "source_file") return node_object(root, source);
    py::Ref list = py::Ref::steal(PyList_New(0));
    if (!list) return py::error_already_set();
    const uint32_t count = ts_node_child_count(root);
    for (uint32_t i = 0; i < count; ++i) {
        const TSNode child = ts_node_child(root, i);
        // Anonymous nodes are literal tokens of the grammar, such as punctuation, and make no
        // statement.
        if (!ts_node_is_named(child)) continue;
        auto object = node_object(child, source);
        if (!object.ok()) return py::error_already_set();
        // The subtree is walked only when the conversion gave None. A comment followed by the
        // statement None therefore gives a list with one None, not two and not zero.
        if (object.value().is_none() && !node_contains_none(child)) continue;
        // PyList_Append takes its own reference, so `object` may release its one at the end of the
        // turn.
        if (PyList_Append(list.get(), object.value().get()) < 0) return py::error_already_set();
    }
    return list;
}

}  // namespace

py::PyResult<TreeSitterParser> TreeSitterParser::create() {
    OwnedParser parser(ts_parser_new());
    if (!parser) return py::raise(PyExc_MemoryError, "cannot create a parser");
    const TSLanguage* language = tree_sitter_morvel();
    // The runtime refuses a grammar whose ABI version lies outside the range it supports; the
    // message reports that version and both bounds.
    if (!ts_parser_set_language(parser.get(), language)) {
        const RuntimeAbi abi = tree_sitter_runtime_abi();
        return py::raise_format(PyExc_RuntimeError,
                                "Failed to set language: Incompatible language version %u. Expected minimum %u, maximum %u",
                                unsigned{ts_language_abi_version(language)}, unsigned{abi.oldest}, unsigned{abi.newest});
    }
    return TreeSitterParser(std::move(parser));
}

py::PyResult<py::Ref> TreeSitterParser::parse(std::string_view source, PyObject* level) {
    // Read before anything else, so a bad level raises its own error even when the source is too
    // long or malformed.
    auto level_value = read_level(level);
    if (!level_value.ok()) return py::error_already_set();
    // The parser counts bytes in 32 bits; a longer text would wrap its offsets.
    if (source.size() > std::numeric_limits<uint32_t>::max()) {
        return py::raise_format(PyExc_ValueError, "source is too long to parse: %zu bytes, at most %u", source.size(),
                                unsigned{std::numeric_limits<uint32_t>::max()});
    }

    OwnedTree tree = parse_text(*parser_, source);
    if (!tree) return py::raise(PyExc_SyntaxError, "Parse failed");
    const TSNode root = ts_tree_root_node(tree.get());
    // This comes before the level is looked at, so level 0 raises SyntaxError too instead of
    // returning a tree with error nodes.
    if (std::optional<std::string> message = describe_syntax_error(root, source)) {
        return py::raise(PyExc_SyntaxError, *message);
    }
    // Only 0 is special: 1, 3 and -5 all give the program's objects.
    if (level_value.value() == 0) return build_tree_node(root, source);
    return program_objects(root, source);
}

const py::ClassSpec& python_class(py::Tag<TreeSitterParser>) {
    static constexpr py::Method methods[] = {
        py::method<&TreeSitterParser::parse>(
            "parse",
            "parse($self, source, level=3)\n--\n\n"
            "Parse source text: level 0 gives the syntax tree as a TreeNode, the other levels the program "
            "as a list of IR node objects."),
    };
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid; `methods` is static because the spec refers to it.
    static const py::ClassSpec spec{
        .name = "TreeSitterParser",
        .module = "morvel._zolt",
        .doc = "TreeSitterParser()\n--\n\nA parser of morvel source text.",
        .constructor = py::constructor<&TreeSitterParser::create>(),
        .methods = methods,
    };
    return spec;
}

}  // namespace morvel::frontend
