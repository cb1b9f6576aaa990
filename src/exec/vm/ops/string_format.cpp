#include "exec/vm/ops/string_format.h"

#include "exec/vm/ops/fast_format.h"
#include "exec/vm/ops/held_ref.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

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
    HeldRef spec_object;
    if (format_has_spec(argument)) {
        auto converted = held_python(spec);
        if (!converted) return err(std::move(converted).error());
        spec_object = std::move(*converted);
        // The built-in format() refuses other specs itself; the C API would call it a
        // SystemError.
        if (!PyUnicode_Check(spec_object.get()))
            return err(VMError::type_error(std::string("format() argument 2 must be str, not ") +
                                           Py_TYPE(spec_object.get())->tp_name));
    } else {
        PyObject* empty = empty_text();
        if (empty == nullptr) return err(take_python_error());
        spec_object = HeldRef(Py_NewRef(empty));
    }
    const FormatConversion conversion = format_conversion(argument);
    if (PyObject* text = fast_format(value, conversion, format_has_spec(argument) ? spec_object.get() : nullptr)) {
        auto word = value_from_python(text);
        Py_DECREF(text);
        return word;
    }
    if (PyErr_Occurred() != nullptr) return err(take_python_error());
    auto object = held_python(value);
    if (!object) return err(std::move(object).error());
    py::Ref converted = py::Ref::steal(convert(conversion, object->get()));
    if (!converted) return err(take_python_error());
    py::Ref text = py::Ref::steal(PyObject_Format(converted.get(), spec_object.get()));
    if (!text) return err(take_python_error());
    return value_from_python(text.get());
}

Result<Value, VMError> build_string(std::span<const Value> parts) {
    // The texts are copied straight into one new str, with no list and no join.
    constexpr size_t kInlineParts = 16;
    std::array<PyObject*, kInlineParts> inline_texts;
    std::vector<PyObject*> more_texts;
    PyObject** texts = inline_texts.data();
    if (parts.size() > kInlineParts) {
        more_texts.resize(parts.size());
        texts = more_texts.data();
    }
    size_t held = 0;
    struct Release {
        PyObject** texts;
        size_t& held;
        ~Release() {
            for (size_t i = 0; i < held; ++i) Py_DECREF(texts[i]);
        }
    } release{texts, held};
    Py_ssize_t total = 0;
    Py_UCS4 widest = 0;
    for (Value part : parts) {
        // Only Python objects and symbols can have a str form; other words add nothing and
        // cost no conversion.
        PyObject* object = nullptr;
        if (part.is_py_object()) {
            auto fetched = values::object_table_get(part.index());
            if (!fetched) return err(value_fault_error(fetched.error()));
            object = *fetched;
        } else if (part.is_symbol()) {
            auto converted = value_to_python(part);
            if (!converted) return err(std::move(converted).error());
            object = converted->release();
        } else {
            continue;
        }
        if (!PyUnicode_Check(object)) {
            Py_DECREF(object);
            continue;
        }
        texts[held++] = object;
        const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
        if (length > PY_SSIZE_T_MAX - total) {
            PyErr_SetString(PyExc_OverflowError, "join() result is too long for a Python string");
            return err(take_python_error());
        }
        total += length;
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(object));
    }
    if (held == 0) return value_from_python(empty_text());
    if (held == 1 && PyUnicode_CheckExact(texts[0])) return value_from_python(texts[0]);
    HeldRef joined(PyUnicode_New(total, widest));
    if (!joined) return err(take_python_error());
    Py_ssize_t at = 0;
    for (size_t i = 0; i < held; ++i) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(texts[i]);
        // Below 256 every part and the result are one byte per character.
        if (widest < 256) {
            std::memcpy(PyUnicode_1BYTE_DATA(joined.get()) + at, PyUnicode_DATA(texts[i]), static_cast<size_t>(length));
        } else if (PyUnicode_CopyCharacters(joined.get(), at, texts[i], 0, length) < 0) {
            return err(take_python_error());
        }
        at += length;
    }
    return value_from_python(joined.get());
}

}  // namespace morvel::vm::ops
