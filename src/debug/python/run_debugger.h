// run_debugger: debugs one program text on the process console. The program runs on a thread
// of its own; the console reads commands from standard input and writes to standard error
// (file descriptors 0 and 2), holding the interpreter lock only while it touches Python objects.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/binding.h"

namespace morvel::debug {

py::PyResult<long> run_debugger(std::string source, std::vector<std::uint32_t> breakpoints, std::optional<bool> verbose,
                                std::optional<bool> no_color, PyObject* morvel_instance,
                                std::optional<std::string> filename);

}  // namespace morvel::debug
