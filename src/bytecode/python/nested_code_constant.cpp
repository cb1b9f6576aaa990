/*
 * Wraps a function's code in a Python CodeObject and enters it in the object table, giving a
 * handle word.
 */
#include "bytecode/python/nested_code_constant.h"

#include "bytecode/python/py_code_object.h"
#include "values/object_table.h"

namespace morvel::compiler {

PyObject* nested_code_object(CodeRef code) { return wrap_code_object(std::move(code)).release(); }

Result<values::Value, CompileFailure> nested_code_constant(CodeRef code) {
    PyObject* object = nested_code_object(std::move(code));
    // Null means a Python exception is pending, which becomes the compile failure.
    if (object == nullptr) return err(CompileFailure::take_python_exception());
    auto handle = values::object_table_insert(object);
    if (!handle.ok()) return err(CompileFailure::internal_fault("the object table refused a code object"));
    return values::Value::py_handle(*handle);
}

}  // namespace morvel::compiler
