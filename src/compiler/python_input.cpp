// Python node objects to code: read into native IR with a constant table, then compile.
#include "compiler/python_input.h"

#include <utility>

#include "compiler/python_input_constants.h"
#include "compiler/python_input_tree.h"

namespace morvel::compiler {

Result<CodeRef, CompileFailure> compile_python_object(UnifiedCompiler& engine, PyObject* obj) {
    PythonInputConstants constants;
    auto tree = python_input_tree(obj, constants);
    if (!tree.ok()) return err(std::move(tree).error());
    return engine.compile_module(*tree, constants);
}

}  // namespace morvel::compiler
