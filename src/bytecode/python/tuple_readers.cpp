/*
 * Reads typed items out of Python tuples, turning a Python exception met on the way into a VM
 * runtime error. The item readers share one bounds-checked lookup; the bool, integer and string
 * ones then convert through item_as, while the object one takes its own reference. An error is
 * taken right after the call that failed, while it is still set.
 */
#include "bytecode/python/tuple_readers.h"

#include "python/convert.h"
#include "python/errors.h"

#include <fmt/format.h>

namespace morvel::compiler {
namespace {

// The exception set now, taken, as the readers' one error kind.
vm::VMError taken_error() { return vm::VMError::runtime_error(py::take_error_text()); }

std::string qualified_type_name(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!name) {
        // The caller reports another error, so this one must not stay set; tp_name stands in.
        PyErr_Clear();
        return Py_TYPE(object)->tp_name;
    }
    return py::str_or(name.get(), Py_TYPE(object)->tp_name);
}

// Python's tuple indexing, which raises IndexError past the end (and SystemError for a tuple
// that is none).
Result<PyObject*, vm::VMError> borrowed_item(PyObject* tuple, Py_ssize_t index) {
    // A negative index is an IndexError too, not counted from the end.
    PyObject* item = PyTuple_GetItem(tuple, index);
    if (item == nullptr) return err(taken_error());
    return item;
}

template <class T>
Result<T, vm::VMError> item_as(PyObject* tuple, Py_ssize_t index) {
    MORVEL_TRY_ASSIGN(PyObject * item, borrowed_item(tuple, index));
    py::Arg<T> read;
    if (!read.load(item)) return err(taken_error());
    return read.get();
}

}  // namespace

Result<PyObject*, vm::VMError> py_downcast_tuple(PyObject* object) {
    if (PyTuple_Check(object)) return object;
    return err(vm::VMError::runtime_error(
        fmt::format("'{}' object is not an instance of '{}'", qualified_type_name(object), "tuple")));
}

Result<bool, vm::VMError> py_tuple_item_bool(PyObject* tuple, Py_ssize_t index) { return item_as<bool>(tuple, index); }

Result<uint64_t, vm::VMError> py_tuple_item_usize(PyObject* tuple, Py_ssize_t index) {
    return item_as<uint64_t>(tuple, index);
}

Result<py::Ref, vm::VMError> py_tuple_item_object(PyObject* tuple, Py_ssize_t index) {
    MORVEL_TRY_ASSIGN(PyObject * item, borrowed_item(tuple, index));
    // The lookup only borrows from the tuple; this reference lets the result outlive it.
    return py::Ref::borrow(item);
}

Result<std::string, vm::VMError> py_tuple_item_string(PyObject* tuple) { return item_as<std::string>(tuple, 0); }

}  // namespace morvel::compiler
