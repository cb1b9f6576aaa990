/*
 * Builds Python containers and slices from a span of VM values. Each builder creates the Python
 * object, converts the operands in span order with `value_to_python`, and turns the finished
 * object into a word with `value_from_python`. The first failure ends the build, and the `py::Ref`
 * holders then drop the partly built object and the converted elements.
 */
#include "exec/vm/ops/collection_builders.h"

#include "exec/vm/ops/op_errors.h"
#include "python/ref.h"
#include "runtime/python_values.h"

#include <Python.h>

#include <string>

namespace morvel::vm::ops {

using values::Value;

namespace {

// A list or tuple whose slots are filled with the items' Python forms.
template <PyObject* (*New)(Py_ssize_t), void (*SetItem)(PyObject*, Py_ssize_t, PyObject*)>
Result<Value, VMError> build_sequence(std::span<const Value> items) {
    py::Ref sequence = py::Ref::steal(New(static_cast<Py_ssize_t>(items.size())));
    if (!sequence) return err(take_python_error());
    for (size_t i = 0; i < items.size(); ++i) {
        auto element = value_to_python(items[i]);
        if (!element) return err(std::move(element).error());
        // The SET_ITEM macros take over the reference they are given, hence `release()`; with
        // `get()` the element's count would be dropped twice.
        SetItem(sequence.get(), static_cast<Py_ssize_t>(i), element->release());
    }
    return value_from_python(sequence.get());
}

// The CPython macro is wrapped in a function so that it can be passed as a template argument.
void list_set_item(PyObject* list, Py_ssize_t i, PyObject* item) { PyList_SET_ITEM(list, i, item); }
void tuple_set_item(PyObject* tuple, Py_ssize_t i, PyObject* item) { PyTuple_SET_ITEM(tuple, i, item); }

}  // namespace

Result<Value, VMError> build_list(std::span<const Value> items) {
    return build_sequence<PyList_New, list_set_item>(items);
}

Result<Value, VMError> build_tuple(std::span<const Value> items) {
    return build_sequence<PyTuple_New, tuple_set_item>(items);
}

Result<Value, VMError> build_set(std::span<const Value> items) {
    py::Ref set = py::Ref::steal(PySet_New(nullptr));
    if (!set) return err(take_python_error());
    for (Value item : items) {
        auto element = value_to_python(item);
        if (!element) return err(std::move(element).error());
        // Unlike the list and tuple setters, PySet_Add takes a reference of its own, so `element`
        // keeps and drops its own.
        if (PySet_Add(set.get(), element->get()) < 0) return err(take_python_error());
    }
    return value_from_python(set.get());
}

Result<Value, VMError> build_dict(std::span<const Value> pairs) {
    // Without this check the last key of an odd span would make `pairs[i + 1]` read past the end.
    if (pairs.size() % 2 != 0) return err(VMError::internal_fault("BuildDict given an odd number of words"));
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return err(take_python_error());
    for (size_t i = 0; i < pairs.size(); i += 2) {
        auto key = value_to_python(pairs[i]);
        if (!key) return err(std::move(key).error());
        auto value = value_to_python(pairs[i + 1]);
        if (!value) return err(std::move(value).error());
        // Both references stay with `key` and `value`, since PyDict_SetItem adds its own. It
        // hashes the key, so an unhashable key fails here with Python's exception.
        if (PyDict_SetItem(dict.get(), key->get(), value->get()) < 0) return err(take_python_error());
    }
    return value_from_python(dict.get());
}

Result<Value, VMError> build_slice(std::span<const Value> parts) {
    if (parts.size() != 2 && parts.size() != 3)
        return err(VMError::runtime_error("BUILD_SLICE expects 2 or 3 args, got " + std::to_string(parts.size())));
    // With two parts the third holder stays null, which PySlice_New reads as None: parts 1 and 5
    // give slice(1, 5, None).
    py::Ref objects[3];
    for (size_t i = 0; i < parts.size(); ++i) {
        auto object = value_to_python(parts[i]);
        if (!object) return err(std::move(object).error());
        objects[i] = std::move(*object);
    }
    py::Ref slice = py::Ref::steal(PySlice_New(objects[0].get(), objects[1].get(), objects[2].get()));
    if (!slice) return err(take_python_error());
    return value_from_python(slice.get());
}

}  // namespace morvel::vm::ops
