// The module functions freeze and thaw: Python values to the compact binary form and back.
#pragma once

#include <Python.h>

#include "python/binding.h"

namespace morvel::engine {

// A new bytes object holding the frozen form of `obj`.
PyObject* freeze(PyObject* obj);

// The value whose frozen form starts `data` (a bytes object); trailing bytes are ignored.
PyObject* thaw(PyObject* data);

// Adds freeze, then thaw, to the module. Returns 0 or -1 with an exception set.
int register_freeze_module_items(PyObject* module);

}  // namespace morvel::engine
