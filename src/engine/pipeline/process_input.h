// process_input: stops the processing of a source text at one of four levels: the syntax tree
// (0), the IR before the passes (1), the host package's parse (2) or its full execution (3).
#pragma once

#include "python/binding.h"

#include <cstdint>
#include <optional>
#include <string>

namespace morvel::engine {

py::PyResult<py::Ref> process_input(PyObject* morvel, std::string text, std::optional<uint8_t> level);

// Adds process_input to the module.
int register_pipeline_module_items(PyObject* module);

}  // namespace morvel::engine
