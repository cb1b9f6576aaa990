// The module functions that give Python the JSON forms of program trees: four writers from
// node objects (default and compact form, minified and indented) and the reader of the
// default form back to node objects.
#pragma once

#include <Python.h>

#include <string_view>

#include "python/binding.h"

namespace morvel::ir {

py::PyResult<py::Ref> ir_to_json(PyObject* obj);
py::PyResult<py::Ref> ir_to_json_pretty(PyObject* obj);
py::PyResult<py::Ref> ir_to_json_compact(PyObject* obj);
py::PyResult<py::Ref> ir_to_json_compact_pretty(PyObject* obj);
py::PyResult<py::Ref> ir_from_json(std::string_view json);

// Adds the five functions, in the order above. Returns 0 or -1 with an exception set.
int register_ir_json_functions(PyObject* module);

}  // namespace morvel::ir
