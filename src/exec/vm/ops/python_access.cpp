#include "exec/vm/ops/python_access.h"

#include "exec/vm/ops/attribute_names.h"
#include "exec/vm/ops/held_ref.h"
#include "python/errors.h"
#include "python/ref.h"
#include "runtime/attribute_messages.h"
#include "runtime/python_values.h"

#include <Python.h>

#include <optional>
#include <string>

namespace morvel::vm::ops {

using values::Value;

namespace {

VMError raised_error() { return take_python_error(); }

constexpr std::string_view kAttributeErrorPrefix = "AttributeError: ";

Result<HeldRef, VMError> python_name(std::string_view name) {
    HeldRef text(attribute_name(name));
    if (!text) return err(raised_error());
    return text;
}

}  // namespace

Result<Value, VMError> python_get_attr(Value object, std::string_view name) {
    auto receiver = held_python(object);
    if (!receiver) return err(std::move(receiver).error());
    return python_object_get_attr(receiver->get(), name);
}

Result<Value, VMError> python_object_get_attr(PyObject* receiver, std::string_view name) {
    auto looked_up = python_name(name);
    if (!looked_up) return err(std::move(looked_up).error());
    HeldRef result(PyObject_GetAttr(receiver, looked_up->get()));
    if (!result) return err(attribute_lookup_error(receiver, name));
    return value_from_python(result.get());
}

VMError attribute_lookup_error(PyObject* receiver, std::string_view name) {
    // Only a missing attribute earns a hint: another exception raised by a getter keeps its own
    // kind and text.
    if (PyErr_ExceptionMatches(PyExc_AttributeError) == 0) return take_python_error();
    py::Ref raised = py::Ref::steal(PyErr_GetRaisedException());
    std::string text = append_attribute_suggestions(receiver, name, py::error_parts(raised.get()).message);
    std::string_view message = text;
    if (message.starts_with(kAttributeErrorPrefix)) message.remove_prefix(kAttributeErrorPrefix.size());
    return VMError::attribute_error(std::string(message));
}

Result<void, VMError> python_set_attr(Value object, std::string_view name, Value value) {
    auto receiver = held_python(object);
    if (!receiver) return err(std::move(receiver).error());
    auto looked_up = python_name(name);
    if (!looked_up) return err(std::move(looked_up).error());
    auto assigned = held_python(value);
    if (!assigned) return err(std::move(assigned).error());
    if (PyObject_SetAttr(receiver->get(), looked_up->get(), assigned->get()) < 0) return err(raised_error());
    return {};
}

namespace {

// The position a small int names in a sequence of `size` items, counting from the end when
// negative; none when it is outside, so the generic path raises Python's own IndexError.
std::optional<Py_ssize_t> position_in(Value key, Py_ssize_t size) {
    if (!key.is_int()) return std::nullopt;
    int64_t index = key.as_int();
    if (index < 0) index += size;
    if (index < 0 || index >= size) return std::nullopt;
    return static_cast<Py_ssize_t>(index);
}

// The item as a word; the borrowed item is only read.
Result<Value, VMError> item_word(PyObject* item) {
    if (auto immediate = immediate_from_python(item)) return *immediate;
    return value_from_python(item);
}

}  // namespace

Result<Value, VMError> python_get_item(Value object, Value key) {
    auto receiver = python_operand(object);
    if (!receiver) return err(std::move(receiver).error());
    return python_object_get_item(receiver->get(), key);
}

Result<Value, VMError> python_object_get_item(PyObject* source, Value key) {
    // Exact lists and tuples read a small-int position directly; a subclass may override
    // __getitem__, so it takes the generic path.
    if (PyList_CheckExact(source)) {
        if (auto position = position_in(key, PyList_GET_SIZE(source)))
            return item_word(PyList_GET_ITEM(source, *position));
    } else if (PyTuple_CheckExact(source)) {
        if (auto position = position_in(key, PyTuple_GET_SIZE(source)))
            return item_word(PyTuple_GET_ITEM(source, *position));
    }
    auto index = python_operand(key);
    if (!index) return err(std::move(index).error());
    // An exact dict has no __missing__; a miss goes on to the generic path for Python's KeyError.
    if (PyDict_CheckExact(source)) {
        PyObject* found = nullptr;
        const int present = PyDict_GetItemRef(source, index->get(), &found);
        if (present < 0) return err(raised_error());
        if (present > 0) {
            HeldRef item(found);
            return item_word(item.get());
        }
    }
    HeldRef result(PyObject_GetItem(source, index->get()));
    if (!result) return err(raised_error());
    return value_from_python(result.get());
}

Result<void, VMError> python_set_item(Value object, Value key, Value value) {
    auto receiver = python_operand(object);
    if (!receiver) return err(std::move(receiver).error());
    auto index = python_operand(key);
    if (!index) return err(std::move(index).error());
    auto assigned = python_operand(value);
    if (!assigned) return err(std::move(assigned).error());
    PyObject* target = receiver->get();
    if (PyDict_CheckExact(target)) {
        if (PyDict_SetItem(target, index->get(), assigned->get()) < 0) return err(raised_error());
        return {};
    }
    if (PyList_CheckExact(target)) {
        if (auto position = position_in(key, PyList_GET_SIZE(target))) {
            // PyList_SetItem takes over the reference and drops the item it replaces.
            if (PyList_SetItem(target, *position, assigned->new_ref()) < 0) return err(raised_error());
            return {};
        }
    }
    if (PyObject_SetItem(target, index->get(), assigned->get()) < 0) return err(raised_error());
    return {};
}

}  // namespace morvel::vm::ops
