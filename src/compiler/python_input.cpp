// Python node objects to code: read into native IR with a constant table, then compile.
#include "compiler/python_input.h"

#include <utility>

#include "bytecode/owned_word.h"
#include "compiler/python_input_constants.h"
#include "compiler/python_input_tree.h"

namespace morvel::compiler {

Result<CodeRef, CompileFailure> compile_python_object(UnifiedCompiler& engine, PyObject* obj) {
    // Must outlive the compilation, not just the reading: the tree's placeholders are resolved in
    // this table while the engine runs.
    PythonInputConstants constants;
    auto tree = python_input_tree(obj, constants);
    if (!tree.ok()) return err(std::move(tree).error());
    return engine.compile_module(*tree, constants);
}

Result<CodeRef, CompileFailure> compile_python_function(UnifiedCompiler& engine, std::vector<std::string> params,
                                                        PyObject* body, std::string name,
                                                        std::vector<values::Value> defaults) {
    PythonInputConstants constants;
    auto tree = python_input_tree(body, constants);
    if (!tree.ok()) {
        // The words belong to this function from the moment it is called, so a body that cannot be
        // read must release them here. Past this point the spec carries them into the engine.
        for (values::Value word : defaults) release_word(word);
        return err(std::move(tree).error());
    }
    FunctionBodySpec spec;
    spec.params = std::move(params);
    spec.defaults = std::move(defaults);
    // The spec borrows the tree by pointer; the tree stays in this frame until the engine returns.
    spec.body = &*tree;
    spec.name = std::move(name);
    spec.parent_depth = 1;
    return engine.compile_function_body(std::move(spec), constants);
}

}  // namespace morvel::compiler
