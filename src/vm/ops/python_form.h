// The Python form of a value word and the word of a Python object, for the operations that
// hand values to Python: numbers, nil and bools are translated, Python objects travel as their
// ObjectTable handles, and containers are never walked. Symbols, structs and functions have
// Python forms made by the interop layer's classes (enum variants, struct proxies, VM
// functions); that layer installs them here as hooks. Without hooks a symbol becomes its text
// (its index when no symbol table is current) and a struct or function word is refused.
//
// Everything here needs the GIL.
#pragma once

#include "python/ref.h"
#include "support/result.h"
#include "values/value.h"
#include "vm/vm_error.h"

#include <Python.h>

#include <cstdint>
#include <string>

namespace morvel::vm::ops {

struct PythonFormHooks {
    // Symbols, structs and functions (tags 3, 5, 7): a new reference, or null with a Python
    // exception set.
    PyObject* (*word_to_python)(values::Value word) = nullptr;
    // The interop layer's own classes back to their words: 1 with an owned word in *out, 0 when
    // the object is none of them, -1 with a Python exception set.
    int (*python_to_word)(PyObject* object, values::Value* out) = nullptr;
    // The struct type name a struct proxy records, as a new str reference; null without an
    // exception when the object is not a struct proxy.
    PyObject* (*struct_proxy_type_name)(PyObject* object) = nullptr;
    // The name of the enum type whose variant the symbol is; false when it is none.
    bool (*enum_type_name)(uint32_t symbol, std::string* out) = nullptr;
};

// Installed once, before any VM runs; tests put the defaults back with PythonFormHooks{}.
void install_python_form_hooks(const PythonFormHooks& hooks);
const PythonFormHooks& python_form_hooks();

// A new reference to the word's Python form; the word is only read.
Result<py::Ref, VMError> to_python(values::Value word);

// The word for a Python object (only read), owned by the caller: scalars translated, the
// interop classes through the hook, everything else a new ObjectTable handle.
Result<values::Value, VMError> from_python(PyObject* object);

// A handle word for a new Python object, whose reference moves into the ObjectTable.
Result<values::Value, VMError> handle_word(py::Ref object);

// A Python int of any size for an integer word (tag 0 or 6); null with a Python exception set
// when Python cannot allocate it.
py::Ref integer_to_python(values::Value integer);

}  // namespace morvel::vm::ops
