// The Python dict form of compiled pattern records, in which code objects exchange their pattern
// tables with Python (construction, pickling): one dict per record, its kind under the key "t"
// ("w" wildcard, "l" literal, "v" variable, "o" alternatives, "tp" tuple, "s" struct, "e" enum)
// and its content under one- or two-letter keys; a tuple's elements are {"k": "s", "s": slot}
// for a star and {"k": "p", "p": pattern} for a nested pattern. Reading checks every key, type
// and slot and bounds the nesting, so dicts from outside give an exception, never a broken
// record. The caller holds the GIL.
#pragma once

#include <Python.h>

#include "bytecode/compiled_pattern.h"
#include "python/errors.h"
#include "python/ref.h"

#include <span>
#include <vector>

namespace morvel::vm {

// The dict form of one record; a literal is converted by the value conversion.
py::PyResult<py::Ref> pattern_to_dict(const compiler::CompiledPattern& pattern);
// A new list of the dict forms, in order.
py::PyResult<py::Ref> patterns_to_list(std::span<const compiler::CompiledPattern> patterns);

// One record from its dict form. Failures: TypeError or OverflowError of the binding layer's
// conversions (a dict, list, tuple, str or slot of the wrong kind), ValueError "Unknown pattern
// tag: {}" / "Unknown element kind: {}", KeyError for a key the kind needs, ValueError "pattern
// nested too deeply" past the depth the matcher accepts, and the value conversion's failure.
py::PyResult<compiler::CompiledPattern> pattern_from_dict(PyObject* object);
// The records of a list of dict forms; the first failure ends it and nothing is kept.
py::PyResult<std::vector<compiler::CompiledPattern>> patterns_from_list(PyObject* object);

}  // namespace morvel::vm
