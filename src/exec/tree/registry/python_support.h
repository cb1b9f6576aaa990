// Small Python steps the executor's handlers share: recognising objects by their type's name,
// reading opcode numbers, telling control-flow signals apart, raising the host package's error
// classes, and listing an iterable.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::registry {

// Whether the `__name__` of the object's type is `name` (false when it cannot be read).
bool type_named(PyObject* object, const char* name);

// A 32-bit opcode number: TypeError for a non-int, OverflowError beyond 32 bits.
py::PyResult<std::int32_t> read_opcode(PyObject* value);

// return, break and continue travel as exceptions of these type names.
bool is_control_signal(PyObject* exception);

// Raises `module.class_name(message)`; a failing import, lookup or call raises that instead.
py::Raised raise_host_error(const char* module, const char* class_name, const std::string& message);

// The items of an iterable, in order.
py::PyResult<std::vector<py::Ref>> items_of(PyObject* iterable);

}  // namespace morvel::registry
