#include "bytecode/nested_code.h"

#include "values/object_table.h"

#include <Python.h>

namespace morvel::compiler {

namespace {

constexpr const char* kCapsuleName = "morvel.code_object";

void free_held_code(PyObject* capsule) {
    delete static_cast<CodeRef*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

}  // namespace

PyObject* nested_code_object(CodeRef code) {
    auto* held = new CodeRef(std::move(code));
    PyObject* capsule = PyCapsule_New(held, kCapsuleName, &free_held_code);
    if (capsule == nullptr) delete held;
    return capsule;
}

Result<values::Value, CompileFailure> nested_code_constant(CodeRef code) {
    PyObject* capsule = nested_code_object(std::move(code));
    if (capsule == nullptr) return err(CompileFailure::take_python_exception());
    auto handle = values::object_table_insert(capsule);
    if (!handle.ok())
        return err(
            CompileFailure::internal_fault( "the object table refused a code object"));
    return values::Value::py_handle(*handle);
}

CodeRef nested_code_of(values::Value word) {
    if (!word.is_py_object()) return {};
    auto object = values::object_table_get(word.index());
    if (!object.ok()) return {};
    CodeRef code = nested_code_of_object(*object);
    Py_DECREF(*object);
    return code;
}

CodeRef nested_code_of_object(PyObject* object) {
    if (object == nullptr || !PyCapsule_IsValid(object, kCapsuleName)) return {};
    return *static_cast<CodeRef*>(PyCapsule_GetPointer(object, kCapsuleName));
}

}  // namespace morvel::compiler
