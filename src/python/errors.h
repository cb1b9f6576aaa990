// Raising Python exceptions from C++: the "an exception is set" marker and the result type that
// carries it, helpers that set an exception and return the marker, chaining (__cause__), notes,
// and the layer's standard texts (the downcast text, an exception's display text).
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/internal_fault.h"
#include "base/result.h"

namespace morvel::py {

// The error of a PyResult: a Python exception is set on this thread.
struct PyError {};

template <class T>
using PyResult = morvel::Result<T, PyError>;

// What the raise helpers return: converts to a failed PyResult<T> (any T) and to a null
// PyObject*, so a helper's result can be returned from either kind of function.
struct Raised : morvel::Err<PyError> {
    constexpr operator PyObject*() const noexcept { return nullptr; }
};

// For a failure whose exception is already set (a C API call returned an error).
inline Raised error_already_set() noexcept { return {}; }

Raised raise(PyObject* type, const char* message);
Raised raise(PyObject* type, const std::string& message);

template <class... A>
Raised raise_format(PyObject* type, const char* format, A... args) {
    PyErr_Format(type, format, args...);
    return {};
}

// Raises an internal inconsistency: RuntimeError "WeirdError: <detail>".
Raised raise_internal_fault(std::string_view detail);

// Raises `type(message)` whose __cause__ (and __context__) is the exception set now, if any.
Raised raise_from_current(PyObject* type, const std::string& message);

// Adds a note (PEP 678) to the exception set now; the exception itself is kept unchanged.
void add_note_to_current(const std::string& note);

// The downcast text: "'{}' object is not an instance of '{}'" with the object's type name, or
// "'None' is not an instance of '{}'" for None.
std::string not_instance_text(PyObject* object, std::string_view class_name);
Raised raise_not_instance(PyObject* object, std::string_view class_name);

// An exception's class name and message kept apart, for a failure shown or raised again after
// the exception itself is gone.
struct ExceptionParts {
    std::string type_name;
    std::string message;
    // The display text: the class name, ": " and the message.
    std::string display() const;
};

// An exception's type's qualified name ("RuntimeError" when it cannot be read) and str() of it
// ("<exception str() failed>" when str() raises).
ExceptionParts error_parts(PyObject* exception);

// An exception's display text: error_parts(exception).display().
std::string error_text(PyObject* exception);

// Takes the exception set now and returns its display text (empty when none is set).
std::string take_error_text();

// The parts one after the other (builds messages without temporaries).
std::string concat(std::initializer_list<std::string_view> parts);

// UTF-8 of a str; a str that cannot be encoded (lone surrogates) gives the fallback.
std::string str_or(PyObject* object, std::string_view fallback);

}  // namespace morvel::py
