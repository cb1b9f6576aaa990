// Pipeline methods over its globals, its prepared program and its last error, for the Python
// class.
#pragma once

#include "engine/pipeline/pipeline.h"
#include "python/binding.h"

#include <string>

namespace morvel::engine {

// None without a host or when the name is unbound; creates nothing.
py::PyResult<py::Ref> pipeline_get_global(Pipeline& pipeline, std::string name);
// Makes the host on demand; a value without a word form raises ValueError.
py::PyResult<void> pipeline_set_global(Pipeline& pipeline, std::string name, PyObject* value);
py::PyResult<void> pipeline_export_globals(Pipeline& pipeline, py::Dict dict);
// Entries whose key is not a str or whose value has no word form are skipped.
py::PyResult<void> pipeline_inject_globals(Pipeline& pipeline, py::Dict dict);
// A GlobalsProxy over the host's globals, made on demand; it keeps them alive after reset().
py::PyResult<py::Ref> pipeline_globals(Pipeline& pipeline);
// The prepared program as a list of IRNode around a copy; "No prepared IR" without one.
py::PyResult<py::Ref> pipeline_prepared_ir_nodes(const Pipeline& pipeline);
// The prepared IR (a copy) as Python node objects.
py::PyResult<py::Ref> pipeline_prepared_ir_to_op(const Pipeline& pipeline);
// Takes the last error context out of the VM: a dict, or None.
py::PyResult<py::Ref> pipeline_last_error_context(Pipeline& pipeline);

}  // namespace morvel::engine
