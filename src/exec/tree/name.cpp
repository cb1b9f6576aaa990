/*
 * Builds names and compares them: both factories end with an exact str that has a UTF-8 form and a
 * hash, which utf8() and the comparison then rely on without checking again.
 */
#include "exec/tree/name.h"

#include <cstring>

namespace morvel::scope {

py::PyResult<Name> Name::from_object(PyObject* object) {
    StrongRef text;
    if (PyUnicode_CheckExact(object)) {
        text = StrongRef::borrow(object);
    } else if (PyUnicode_Check(object)) {
        // For a subclass instance this returns a new exact str with the same text.
        text = StrongRef::steal(PyUnicode_FromObject(object));
        if (!text) return py::error_already_set();
    } else {
        return py::raise_not_instance(object, "str");
    }
    // Names are UTF-8 text: a str with lone surrogates is refused here, once, not later.
    if (PyUnicode_AsUTF8AndSize(text.get(), nullptr) == nullptr) return py::error_already_set();
    Py_hash_t hash = PyObject_Hash(text.get());
    // Python reserves -1 for a failed hash, so no valid name carries it.
    if (hash == -1) return py::error_already_set();
    return Name(std::move(text), hash);
}

py::PyResult<Name> Name::from_utf8(std::string_view utf8) {
    StrongRef text = StrongRef::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
    if (!text) return py::error_already_set();
    Py_hash_t hash = PyObject_Hash(text.get());
    if (hash == -1) return py::error_already_set();
    return Name(std::move(text), hash);
}

std::string_view Name::utf8() const noexcept {
    Py_ssize_t size = 0;
    // Checked when the name was made, so this only reads the str's cached UTF-8 form.
    const char* data = PyUnicode_AsUTF8AndSize(text_.get(), &size);
    return std::string_view(data, static_cast<std::size_t>(size));
}

bool Name::same_text(PyObject* a, PyObject* b) noexcept {
    if (a == b) return true;
    Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    if (length != PyUnicode_GET_LENGTH(b)) return false;
    int kind = PyUnicode_KIND(a);
    if (kind != PyUnicode_KIND(b)) return false;
    // The kind is the width of a character in bytes (1, 2 or 4), so three characters of kind 2
    // compare 6 bytes.
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * kind) == 0;
}

}  // namespace morvel::scope
