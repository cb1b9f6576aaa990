#include "exec/vm/ops/string_format.h"

#include "python/ref.h"
#include "runtime/python_values.h"

#include <Python.h>

#include <string>

namespace morvel::vm::ops {

using values::Value;

namespace {

PyObject* convert(FormatConversion conversion, PyObject* object) {
    switch (conversion) {
        case FormatConversion::None: return Py_NewRef(object);
        case FormatConversion::Str: return PyObject_Str(object);
        case FormatConversion::Repr: return PyObject_Repr(object);
        case FormatConversion::Ascii: return PyObject_ASCII(object);
    }
    return Py_NewRef(object);
}

PyObject* empty_text() {
    static PyObject* const empty = PyUnicode_InternFromString("");
    return empty;
}

}  // namespace

Result<Value, VMError> format_value(uint32_t argument, Value value, Value spec) {
    py::Ref spec_object;
    if (format_has_spec(argument)) {
        auto converted = value_to_python(spec);
        if (!converted) return err(std::move(converted).error());
        spec_object = std::move(*converted);
        // The built-in format() refuses other specs itself; the C API would call it a
        // SystemError.
        if (!PyUnicode_Check(spec_object.get()))
            return err(VMError::type_error(std::string("format() argument 2 must be str, not ") +
                                           Py_TYPE(spec_object.get())->tp_name));
    } else {
        spec_object = py::Ref::borrow(empty_text());
        if (!spec_object) return err(take_python_error());
    }
    auto object = value_to_python(value);
    if (!object) return err(std::move(object).error());
    py::Ref converted = py::Ref::steal(convert(format_conversion(argument), object->get()));
    if (!converted) return err(take_python_error());
    py::Ref text = py::Ref::steal(PyObject_Format(converted.get(), spec_object.get()));
    if (!text) return err(take_python_error());
    return value_from_python(text.get());
}

Result<Value, VMError> build_string(std::span<const Value> parts) {
    py::Ref texts = py::Ref::steal(PyList_New(0));
    if (!texts) return err(take_python_error());
    for (Value part : parts) {
        // Only Python objects and symbols can have a str form; other words add nothing and
        // cost no conversion.
        if (!part.is_py_object() && !part.is_symbol()) continue;
        auto object = value_to_python(part);
        if (!object) return err(std::move(object).error());
        if (PyUnicode_Check(object->get()) && PyList_Append(texts.get(), object->get()) < 0)
            return err(take_python_error());
    }
    PyObject* separator = empty_text();
    if (separator == nullptr) return err(take_python_error());
    py::Ref joined = py::Ref::steal(PyUnicode_Join(separator, texts.get()));
    if (!joined) return err(take_python_error());
    return value_from_python(joined.get());
}

}  // namespace morvel::vm::ops
