// TreeSitterParser: its parser, the parse call and its Python class.
#include "frontend/py_tree_sitter_parser.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "frontend/grammar_language.h"
#include "frontend/py_tree_node.h"
#include "frontend/runtime_abi.h"
#include "frontend/syntax_error_report.h"

namespace morvel::frontend {

namespace {

constexpr int32_t kDefaultLevel = 3;

py::PyResult<int32_t> read_level(PyObject* level) {
    if (level == nullptr) return kDefaultLevel;
    py::Arg<int32_t> converted;
    if (!converted.load(level)) {
        py::name_argument_error("level");
        return py::error_already_set();
    }
    return converted.get();
}

}  // namespace

py::PyResult<TreeSitterParser> TreeSitterParser::create() {
    OwnedParser parser(ts_parser_new());
    if (!parser) return py::raise(PyExc_MemoryError, "cannot create a parser");
    const TSLanguage* language = tree_sitter_morvel();
    if (!ts_parser_set_language(parser.get(), language)) {
        const RuntimeAbi abi = tree_sitter_runtime_abi();
        return py::raise_format(PyExc_RuntimeError,
                                "Failed to set language: Incompatible language version %u. Expected minimum %u, maximum %u",
                                unsigned{ts_language_abi_version(language)}, unsigned{abi.oldest}, unsigned{abi.newest});
    }
    return TreeSitterParser(std::move(parser));
}

py::PyResult<py::Ref> TreeSitterParser::parse(std::string_view source, PyObject* level) {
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
    if (std::optional<std::string> message = describe_syntax_error(root, source)) {
        return py::raise(PyExc_SyntaxError, *message);
    }
    if (level_value.value() == 0) return build_tree_node(root, source);
    return py::raise(PyExc_NotImplementedError,
                     "TreeSitterParser.parse: only level 0 is available; the conversion into IR node objects "
                     "is not part of this build");
}

const py::ClassSpec& python_class(py::Tag<TreeSitterParser>) {
    static constexpr py::Method methods[] = {
        py::method<&TreeSitterParser::parse>(
            "parse",
            "parse($self, source, level=3)\n--\n\n"
            "Parse source text: level 0 gives the syntax tree as a TreeNode, the other levels the program "
            "as a list of IR node objects."),
    };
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
