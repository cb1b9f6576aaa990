/*
 * Resolves a constant word through the object table to the code its Python object holds; failed
 * lookups give an empty CodeRef.
 */
#include "bytecode/nested_code.h"

#include "bytecode/code_hash.h"
#include "values/object_table.h"

#include <Python.h>

namespace morvel::compiler {

CodeRef nested_code_of(values::Value word) {
    if (!word.is_py_object()) return {};
    auto object = values::object_table_get(word.index());
    if (!object.ok()) return {};
    CodeRef code = nested_code_of_object(*object);
    // Dropped only after the CodeRef is taken, since this may free the object.
    Py_DECREF(*object);
    return code;
}

CodeRef nested_code_of_object(PyObject* object) {
    if (object == nullptr) return {};
    const CodeObject* code = nested_code_in(object);
    return code != nullptr ? CodeRef::share(code) : CodeRef();
}

}  // namespace morvel::compiler
