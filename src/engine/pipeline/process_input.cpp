/*
 * Hands back a source text at the stage the caller chose. Levels 0 and 1 are worked out here with
 * a parser of their own and do not use the `morvel` object; levels 2 and 3 call that object's
 * Python methods, parse and then execute. Failures leave as Python exceptions, either raised here
 * or passed on from those methods.
 */
#include "engine/pipeline/process_input.h"

#include "frontend/front_end.h"
#include "ir/python/py_ir_node.h"
#include "python/registration.h"
#include "syntax/py_tree_node.h"
#include "syntax/syntax_error_report.h"
#include "syntax/tree_sitter_handles.h"

#include <string_view>

namespace morvel::engine {

namespace {

// Full execution, the same default as the `level=3` in the signature shown to Python.
constexpr uint8_t kDefaultLevel = 3;

// A tree that could not be made is a RuntimeError, while a tree that contains errors is a
// SyntaxError with a description.
py::PyResult<py::Ref> syntax_tree(std::string_view text) {
    frontend::OwnedParser parser = frontend::new_morvel_parser();
    frontend::OwnedTree tree = frontend::parse_text(*parser, text);
    if (!tree) return py::raise(PyExc_RuntimeError, "Failed to parse source");
    // The root node refers into `tree`, so the handle must stay alive until build_tree_node has
    // returned.
    const TSNode root = ts_tree_root_node(tree.get());
    if (auto message = frontend::describe_syntax_error(root, text)) return py::raise(PyExc_SyntaxError, *message);
    return frontend::build_tree_node(root, text);
}

// The IR before any pass. Syntax and conversion failures are the caller's fault: SyntaxError.
py::PyResult<py::Ref> ir_before_passes(std::string_view text) {
    frontend::OwnedParser parser = frontend::new_morvel_parser();
    auto tree = frontend::parse_to_ir(*parser, text);
    if (!tree) {
        const frontend::FrontEndError& failure = tree.error();
        // A missing tree is the exception to this: it is a RuntimeError, as at level 0.
        PyObject* cls = failure.kind == frontend::FrontEndErrorKind::Parse ? PyExc_RuntimeError : PyExc_SyntaxError;
        return py::raise(cls, failure.message);
    }
    return ir::ir_node_list(std::move(*tree));
}

// A null `argument` means a call without arguments. With the format "O" CPython would spread a
// tuple into separate arguments, so a tuple must not be passed here as a single one.
py::PyResult<py::Ref> call_method(PyObject* object, const char* name, PyObject* argument) {
    py::Ref result = py::Ref::steal(argument == nullptr ? PyObject_CallMethod(object, name, nullptr)
                                                        : PyObject_CallMethod(object, name, "O", argument));
    if (!result) return py::error_already_set();
    return result;
}

}  // namespace

py::PyResult<py::Ref> process_input(PyObject* morvel, std::string text, std::optional<uint8_t> level) {
    const uint8_t chosen = level.value_or(kDefaultLevel);
    switch (chosen) {
        case 0: return syntax_tree(text);
        case 1: return ir_before_passes(text);
        case 2:
        case 3: {
            py::Ref source = py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
            if (!source) return py::error_already_set();
            auto parsed = call_method(morvel, "parse", source.get());
            // A failed parse ends level 3 as well, with the exception of the parse. Otherwise the
            // parse result is dropped and execute is called without arguments, relying on what the
            // object kept from its parse.
            if (!parsed.ok() || chosen == 2) return parsed;
            return call_method(morvel, "execute", nullptr);
        }
        // The level is unsigned, so this takes 4 to 255; level 4 gives "Invalid parsing level: 4.
        // Must be 0-3".
        default:
            return py::raise(PyExc_ValueError,
                             "Invalid parsing level: " + std::to_string(chosen) + ". Must be 0-3");
    }
}

int register_pipeline_module_items(PyObject* module) {
    static constexpr py::Function functions[] = {
        py::function<&process_input>(
            "process_input",
            "process_input(morvel, text, level=3)\n--\n\nProcess input at different parsing levels\n\nParsing levels:\n"
            "- 0: Parse tree only (tree-sitter AST)\n- 1: IR only (after transformer, before semantic)\n"
            "- 2: Executable IR (after semantic analysis)\n- 3: Execute and return result (default)"),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::engine
