#include "exec/vm/ops/python_access.h"

#include "python/errors.h"
#include "python/ref.h"
#include "runtime/attribute_messages.h"
#include "runtime/python_values.h"

#include <Python.h>

#include <string>

namespace morvel::vm::ops {

using values::Value;

namespace {

VMError raised_error() { return take_python_error(); }

constexpr std::string_view kAttributeErrorPrefix = "AttributeError: ";

Result<py::Ref, VMError> python_name(std::string_view name) {
    py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!text) return err(raised_error());
    return text;
}

}  // namespace

Result<Value, VMError> python_get_attr(Value object, std::string_view name) {
    auto receiver = value_to_python(object);
    if (!receiver) return err(std::move(receiver).error());
    return python_object_get_attr(receiver->get(), name);
}

Result<Value, VMError> python_object_get_attr(PyObject* receiver, std::string_view name) {
    auto attribute_name = python_name(name);
    if (!attribute_name) return err(std::move(attribute_name).error());
    py::Ref result = py::Ref::steal(PyObject_GetAttr(receiver, attribute_name->get()));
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
    auto receiver = value_to_python(object);
    if (!receiver) return err(std::move(receiver).error());
    auto attribute_name = python_name(name);
    if (!attribute_name) return err(std::move(attribute_name).error());
    auto assigned = value_to_python(value);
    if (!assigned) return err(std::move(assigned).error());
    if (PyObject_SetAttr(receiver->get(), attribute_name->get(), assigned->get()) < 0) return err(raised_error());
    return {};
}

Result<Value, VMError> python_get_item(Value object, Value key) {
    auto receiver = value_to_python(object);
    if (!receiver) return err(std::move(receiver).error());
    auto index = value_to_python(key);
    if (!index) return err(std::move(index).error());
    py::Ref result = py::Ref::steal(PyObject_GetItem(receiver->get(), index->get()));
    if (!result) return err(raised_error());
    return value_from_python(result.get());
}

Result<void, VMError> python_set_item(Value object, Value key, Value value) {
    auto receiver = value_to_python(object);
    if (!receiver) return err(std::move(receiver).error());
    auto index = value_to_python(key);
    if (!index) return err(std::move(index).error());
    auto assigned = value_to_python(value);
    if (!assigned) return err(std::move(assigned).error());
    if (PyObject_SetItem(receiver->get(), index->get(), assigned->get()) < 0) return err(raised_error());
    return {};
}

}  // namespace morvel::vm::ops
