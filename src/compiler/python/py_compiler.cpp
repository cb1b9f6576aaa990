/*
 * Connects the engine compiler to Python. The two compile methods convert their arguments, hand
 * the work to the Python-input functions, and return through one helper that makes a Python
 * exception of a failure and a Python object of finished code. The engine is made once per Python
 * object and serves each of its calls.
 */
#include "compiler/python/py_compiler.h"

#include "bytecode/owned_word.h"
#include "bytecode/python/code_from_python.h"
#include "bytecode/python/py_code_object.h"
#include "bytecode/python/raise_compile_failure.h"
#include "compiler/python_input.h"
#include "runtime/python_values.h"

namespace morvel::compiler {
namespace {

// Takes the code by value because its reference moves into the wrapper object. A null wrapper
// means that Python has already set an exception, which is passed on.
py::PyResult<py::Ref> wrapped(Result<CodeRef, CompileFailure> code) {
    if (!code) return raise_compile_failure(code.error());
    py::Ref object = wrap_code_object(std::move(*code));
    if (!object) return py::error_already_set();
    return object;
}

}  // namespace

py::PyResult<PythonCompiler> PythonCompiler::create() { return PythonCompiler{std::make_unique<UnifiedCompiler>()}; }

py::PyResult<py::Ref> PythonCompiler::compile(PyObject* node, std::optional<std::string> name) {
    auto code = compile_python_object(*engine, node);
    // The code is new and ours alone, so its name can still change.
    if (code && name && !code->set_name_if_unshared(std::move(*name)))
        return py::raise_internal_fault("a code object just compiled is already shared");
    return wrapped(std::move(code));
}

py::PyResult<py::Ref> PythonCompiler::compile_function(std::vector<std::string> params, PyObject* body,
                                                       std::string name, std::optional<py::List> defaults) {
    std::vector<values::Value> words;
    if (defaults) {
        const Py_ssize_t n = PyList_GET_SIZE(defaults->object);
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto word = vm::value_from_python(PyList_GET_ITEM(defaults->object, i));
            if (!word) {
                // The words made so far are owned here: when the third default cannot be
                // converted, the first two must be released before returning, or their counts
                // would leak.
                for (values::Value made : words) release_word(made);
                return raise_vm_error(word.error());
            }
            words.push_back(*word);
        }
    }
    // The callee takes over the words' counts, also when it fails, so nothing is released here
    // afterwards. Without defaults the vector is empty.
    return wrapped(compile_python_function(*engine, std::move(params), body, std::move(name), std::move(words)));
}

const py::ClassSpec& python_class(py::Tag<PythonCompiler>) {
    static constexpr py::Method methods[] = {
        py::method<&PythonCompiler::compile>(
            "compile", "compile($self, node, name=None)\n--\n\nCompile IR to bytecode and return PyCodeObject."),
        py::method<&PythonCompiler::compile_function>(
            "compile_function",
            "compile_function($self, params, body, name, defaults=None)\n--\n\nCompile a function body with parameters."),
    };
    // Built on the first call; later calls return a reference to the same object.
    static const py::ClassSpec spec{
        .name = "Compiler",
        .module = "morvel._zolt",
        .doc = "Compiler()\n--\n\nPython wrapper for the compiler; delegates to UnifiedCompiler.",
        .constructor = py::constructor<&PythonCompiler::create>(),
        .methods = methods,
    };
    return spec;
}

}  // namespace morvel::compiler
