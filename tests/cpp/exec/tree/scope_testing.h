// Helpers for the scope tests: names and fresh values, reading a scope back as plain C++ data.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exec/tree/name.h"
#include "exec/tree/scope.h"

namespace scope_testing {

using morvel::scope::Name;
using morvel::scope::Scope;
using morvel::scope::StrongRef;

inline Name name(const char* text) {
    auto made = Name::from_utf8(text);
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
}

// "prefix" followed by the decimal digits of `n`.
inline std::string numbered(const char* prefix, long n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

// A new int object outside the small-int cache, so its reference count is its own.
inline StrongRef number(long value) { return StrongRef::steal(PyLong_FromLong(1'000'000 + value)); }

inline std::optional<long> number_of(PyObject* value) {
    if (value == nullptr) return std::nullopt;
    return PyLong_AsLong(value) - 1'000'000;
}

// The number bound to `text`, if any.
inline std::optional<long> lookup(const Scope& scope, const char* text) {
    return number_of(morvel::scope::scope_lookup(scope.symbols(), name(text)));
}

// The bound names in table order.
inline std::vector<std::string> names(const Scope& scope) {
    std::vector<std::string> out;
    for (const auto& entry : scope.symbols().entries()) out.emplace_back(entry.name.utf8());
    return out;
}

// The names the innermost frame introduced, in recorded order.
inline std::vector<std::string> introduced(const Scope& scope) {
    std::vector<std::string> out;
    for (const auto& shadow : scope.innermost().introduced) out.emplace_back(shadow.name.utf8());
    return out;
}

inline void declare(Scope& scope, const char* text, long value) {
    morvel::scope::scope_declare(scope, name(text), number(value));
}

inline void assign(Scope& scope, const char* text, long value) {
    morvel::scope::scope_assign(scope, name(text), number(value));
}

// The pending Python exception as "Type: message" (cleared), or "" when none is set.
inline std::string take_error() {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return "";
    PyObject* text = PyObject_Str(raised);
    std::string out = std::string(Py_TYPE(raised)->tp_name) + ": " + (text ? PyUnicode_AsUTF8(text) : "?");
    Py_XDECREF(text);
    Py_DECREF(raised);
    return out;
}

}  // namespace scope_testing
