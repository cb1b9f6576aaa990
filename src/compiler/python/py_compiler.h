// Compiler, the Python class of the engine compiler: compiles Python node objects (a module body,
// or a function body with its parameters) to CodeObjects. Each compilation starts from a reset
// state, so a failed one leaves nothing behind; a compilation holds the object exclusively, so
// one re-entered from a node object's own code fails with "Already borrowed".
#pragma once

#include "compiler/unified_compiler.h"
#include "python/binding.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvel::compiler {

struct PythonCompiler {
    std::unique_ptr<UnifiedCompiler> engine;

    static py::PyResult<PythonCompiler> create();

    py::PyResult<py::Ref> compile(PyObject* node, std::optional<std::string> name);
    py::PyResult<py::Ref> compile_function(std::vector<std::string> params, PyObject* body, std::string name,
                                           std::optional<py::List> defaults);
};

const py::ClassSpec& python_class(py::Tag<PythonCompiler>);

}  // namespace morvel::compiler
