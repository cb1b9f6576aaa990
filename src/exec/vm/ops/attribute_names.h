// Attribute names as interned Python strs, kept per name text. A program reads the same few
// names again and again, and Python's type attribute cache serves only interned names: a fresh
// str per access would cost its making and hashing and send every look-up through the whole
// method resolution order. The caller holds the GIL.
#pragma once

#include <Python.h>

#include <string_view>

namespace morvel::vm::ops {

// A new reference to the interned str of the name; null with a Python exception set on failure.
PyObject* attribute_name(std::string_view name);

}  // namespace morvel::vm::ops
