// Conversions where the plugin-side word (morvel::abi::Value) meets the engine's word and Python:
// plugin words into engine words and into Python objects, Python objects into plugin words for
// plugin calls, plugin errors into Python TypeErrors, and the standalone compiler's patterns into
// engine patterns. Failures are Python exceptions (set on this thread). The caller holds the GIL.
#pragma once

#include "abi/plugin_error.h"
#include "abi/value.h"
#include "bytecode/compiled_pattern.h"
#include "bytecode/standalone_code.h"
#include "python/errors.h"
#include "python/ref.h"
#include "values/value.h"

#include <Python.h>

#include <span>

namespace morvel::hosts {

// The engine word for a plugin word (only read); the result owns its count. Function words
// whose index is inside `table` become code objects of that entry; other function words keep
// their index. Enum symbols, structs, types, the "unknown" kind and boxed kinds other than
// complex numbers fail with TypeError "cannot convert morvel_vm value: unsupported type"; so
// does a container holding one.
py::PyResult<values::Value> morvel_vm_value_to_value(morvel::abi::Value word,
                                                     std::span<const compiler::StandaloneCode> table);

// A new Python object for a plugin word, which is consumed (also on failure). A plugin object
// becomes a NativePluginObject that takes the word over; everything else converts as above
// with no function table, so function words keep their index.
py::PyResult<py::Ref> morvel_vm_value_to_py(morvel::abi::Value word);

// A plugin word for a Python object (only read), holding its own references. None, bool, int,
// float, UTF-8-readable str, bytes, list, tuple, dict and NativePluginObject convert; anything
// else fails with TypeError "cannot pass value of type '{}' to a native plugin".
py::PyResult<morvel::abi::Value> py_to_morvel_vm_value(PyObject* object);

// Raises TypeError with the plugin error's display text; the error is consumed.
py::Raised plugin_error_to_type_error(morvel::abi::PluginError error);

// The engine form of a standalone pattern; literals convert as morvel_vm_value_to_value with
// `table`.
py::PyResult<compiler::CompiledPattern> standalone_pattern_to_pattern(
    const compiler::StandalonePattern& pattern, std::span<const compiler::StandaloneCode> table);

}  // namespace morvel::hosts
