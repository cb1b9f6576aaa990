// Name: a variable name as the scopes key it: an exact Python str (a str subclass is copied to
// a plain str, so no user-defined __hash__ or __eq__ runs inside a lookup) that can be read as
// UTF-8, with its hash taken once. Equality is by text; the hash is Python's own str hash.
#pragma once

#include <Python.h>

#include <string_view>

#include "exec/tree/strong_ref.h"
#include "python/errors.h"

namespace morvel::scope {

class Name {
public:
    Name() noexcept = default;

    // The name held by a str (or a str subclass); anything else fails with the string
    // conversion's TypeError, a str that is not valid UTF-8 with its UnicodeEncodeError.
    static py::PyResult<Name> from_object(PyObject* object);
    static py::PyResult<Name> from_utf8(std::string_view text);

    PyObject* object() const noexcept { return text_.get(); }  // borrowed exact str
    Py_hash_t hash() const noexcept { return hash_; }
    std::string_view utf8() const noexcept;
    Name clone() const noexcept { return Name(text_.clone(), hash_); }
    explicit operator bool() const noexcept { return static_cast<bool>(text_); }

    bool operator==(const Name& other) const noexcept {
        return hash_ == other.hash_ && same_text(text_.get(), other.text_.get());
    }

    // Text equality of two exact strs: compact strs of equal text have equal kind and bytes.
    static bool same_text(PyObject* a, PyObject* b) noexcept;

private:
    Name(StrongRef text, Py_hash_t hash) noexcept : text_(std::move(text)), hash_(hash) {}
    StrongRef text_;
    Py_hash_t hash_ = 0;
};

}  // namespace morvel::scope
