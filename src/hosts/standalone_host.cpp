/*
 * Answers the VM's requests for global names and for operations on Python objects. Reading,
 * storing and deleting names goes to the map behind globals_, while operators, attributes, items
 * and membership tests are forwarded to the python_ functions of vm::ops, whose results and errors
 * come back unchanged. Iteration calls the CPython API directly and turns a failure into a
 * VMError.
 */
#include "hosts/standalone_host.h"

#include "hosts/globals_scope.h"
#include "vm/ops/python_access.h"
#include "vm/ops/python_operators.h"
#include "python/errors.h"

#include <Python.h>

namespace morvel::hosts {

using values::Value;
using vm::VMError;

Result<std::optional<Value>, VMError> VMHost::get_global(std::string_view name) { return globals_->get(name); }

Result<void, VMError> VMHost::set_global(std::string_view name, Value value) { return globals_->set(name, value); }

Result<void, VMError> VMHost::delete_global(std::string_view name) { return globals_->remove(name); }

Result<Value, VMError> VMHost::binary_op(vm::HostOperator op, Value left, Value right) {
    return vm::ops::python_binary_op(op, left, right);
}

Result<PyObject*, VMError> VMHost::get_iter(PyObject* iterable) {
    PyObject* iterator = PyObject_GetIter(iterable);
    if (iterator == nullptr) return err(VMError::runtime_error(py::take_error_text()));
    // PyObject_GetIter returns a new reference, so the caller owns the iterator and must release
    // it.
    return iterator;
}

vm::ClosureRef VMHost::globals_ref(const vm::ClosureRef& frame_closure) {
    // A closure the frame already has wins. Without one, each call builds a new GlobalsScope from
    // globals_, so two calls give distinct objects.
    if (frame_closure) return frame_closure;
    return std::make_shared<GlobalsScope>(globals_);
}

Result<Value, VMError> VMHost::get_attr(Value object, std::string_view name) {
    return vm::ops::python_get_attr(object, name);
}

Result<void, VMError> VMHost::set_attr(Value object, std::string_view name, Value value) {
    return vm::ops::python_set_attr(object, name, value);
}

Result<Value, VMError> VMHost::get_item(Value object, Value key) { return vm::ops::python_get_item(object, key); }

Result<void, VMError> VMHost::set_item(Value object, Value key, Value value) {
    return vm::ops::python_set_item(object, key, value);
}

Result<Value, VMError> VMHost::contains(Value item, Value container) {
    return vm::ops::python_contains(item, container);
}

}  // namespace morvel::hosts
