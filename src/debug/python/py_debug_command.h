// The Python face of the console debugger's vocabulary: the DebugCommand enum class, the
// ParsedDebugCommand record and the module functions that parse a line and build the texts.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "debug/debug_command.h"
#include "python/binding.h"

namespace morvel::debug {

const py::EnumSpec& python_enum(py::Tag<DebugCommand>);

struct ParsedDebugCommand {
    ParsedCommand parsed;
};

const py::ClassSpec& python_class(py::Tag<ParsedDebugCommand>);

// DebugCommand, then ParsedDebugCommand.
int add_debug_command_classes(PyObject* module);
// parse_debug_command and the six format_debug_* functions.
int add_debug_text_functions(PyObject* module);

}  // namespace morvel::debug
