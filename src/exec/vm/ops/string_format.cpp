#include "exec/vm/ops/string_format.h"

#include "exec/vm/ops/fast_format.h"
#include "exec/vm/ops/held_ref.h"
#include "exec/vm/ops/text_bytes.h"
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

// The word of a new exact str the VM made (owned): a handle entered as it is, with none of the
// other forms value_from_python asks about (a str is none of them).
Result<Value, VMError> text_word(PyObject* owned) {
    auto handle = values::object_table_insert(owned);
    if (!handle) return err(value_fault_error(handle.error()));
    return Value::py_handle(*handle);
}

VMError too_long_error() {
    PyErr_SetString(PyExc_OverflowError, "join() result is too long for a Python string");
    return take_python_error();
}

}  // namespace

Result<bool, VMError> format_plain_in_place(Value& slot) {
    if (slot.is_py_object()) {
        // format(text, "") of an exact str is that very str.
        auto object = values::object_table().borrow(slot.index());
        if (!object) return err(value_fault_error(object.error()));
        return PyUnicode_CheckExact(*object) != 0;
    }
    PyObject* text = scalar_text(slot);
    if (text == nullptr) {
        if (PyErr_Occurred() != nullptr) return err(take_python_error());
        return false;
    }
    // Ints, floats, bools and nil hold no count, so the slot is overwritten without a release.
    auto word = text_word(text);
    if (!word) return err(std::move(word).error());
    slot = *word;
    return true;
}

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
        return text_word(text);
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

Result<Value, VMError> build_string(std::span<const Value> parts, IntParts ints) {
    // The texts are copied straight into one new str, with no list and no join. texts[k] is the
    // str of the k-th part that adds text, or null for an int word's digits (numbers[k]).
    constexpr size_t kInlineParts = 16;
    std::array<PyObject*, kInlineParts> inline_texts;
    std::array<int64_t, kInlineParts> inline_numbers;
    std::vector<PyObject*> more_texts;
    std::vector<int64_t> more_numbers;
    PyObject** texts = inline_texts.data();
    int64_t* numbers = inline_numbers.data();
    if (parts.size() > kInlineParts) {
        more_texts.resize(parts.size());
        texts = more_texts.data();
        if (ints == IntParts::Digits) {
            more_numbers.resize(parts.size());
            numbers = more_numbers.data();
        }
    }
    size_t held = 0;
    size_t digit_parts = 0;
    // The objects of handles are borrowed (the caller's words keep them); only the texts of
    // symbols are made here, and those are kept apart to be dropped.
    std::vector<HeldRef> made;
    Py_ssize_t total = 0;
    Py_UCS4 widest = 0;
    // The handles' objects are read under one hold of the table's lock, into `texts` ahead of
    // the texts kept (which never overtake them).
    if (auto fetched = values::object_table().borrow_each(parts.data(), parts.size(), texts); !fetched)
        return err(value_fault_error(fetched.error()));
    for (size_t i = 0; i < parts.size(); ++i) {
        const Value part = parts[i];
        // Only Python objects and symbols can have a str form; other words add nothing and
        // cost no conversion.
        PyObject* object = nullptr;
        if (part.is_py_object()) {
            object = texts[i];
        } else if (part.is_symbol()) {
            auto converted = value_to_python(part);
            if (!converted) return err(std::move(converted).error());
            object = made.emplace_back(converted->release()).get();
        } else if (part.is_int() && ints == IntParts::Digits) {
            const auto length = static_cast<Py_ssize_t>(decimal_length(part.as_int()));
            if (length > PY_SSIZE_T_MAX - total) return err(too_long_error());
            numbers[held] = part.as_int();
            texts[held++] = nullptr;
            ++digit_parts;
            total += length;
            continue;
        } else {
            continue;
        }
        if (!PyUnicode_Check(object)) continue;
        texts[held++] = object;
        const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
        if (length > PY_SSIZE_T_MAX - total) return err(too_long_error());
        total += length;
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(object));
    }
    if (digit_parts != 0) widest = std::max<Py_UCS4>(widest, 127);
    if (held == 0) return value_from_python(empty_text());
    if (held == 1 && texts[0] != nullptr && PyUnicode_CheckExact(texts[0])) return value_from_python(texts[0]);
    HeldRef joined(PyUnicode_New(total, widest));
    if (!joined) return err(take_python_error());
    Py_ssize_t at = 0;
    for (size_t i = 0; i < held; ++i) {
        // Below 256 every part and the result are one byte per character.
        if (texts[i] == nullptr) {
            const size_t length = decimal_length(numbers[i]);
            if (widest < 256) {
                write_decimal(PyUnicode_1BYTE_DATA(joined.get()) + at, length, numbers[i]);
            } else {
                std::array<uint8_t, 24> digits;
                write_decimal(digits.data(), length, numbers[i]);
                const int kind = PyUnicode_KIND(joined.get());
                void* data = PyUnicode_DATA(joined.get());
                for (size_t k = 0; k < length; ++k) PyUnicode_WRITE(kind, data, at + static_cast<Py_ssize_t>(k), digits[k]);
            }
            at += static_cast<Py_ssize_t>(length);
            continue;
        }
        const Py_ssize_t length = PyUnicode_GET_LENGTH(texts[i]);
        if (widest < 256) {
            copy_text_bytes(PyUnicode_1BYTE_DATA(joined.get()) + at, static_cast<const uint8_t*>(PyUnicode_DATA(texts[i])),
                            static_cast<size_t>(length));
        } else if (PyUnicode_CopyCharacters(joined.get(), at, texts[i], 0, length) < 0) {
            return err(take_python_error());
        }
        at += length;
    }
    return text_word(joined.release());
}

}  // namespace morvel::vm::ops
