// What the debug session and the console share to run one program under the debugger: the
// host instance's executor and compiled line table, the breakpoint offsets of lines, and the
// program's own thread.
#pragma once

#include <Python.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "debug/channel.h"
#include "debug/python/debug_event.h"
#include "python/binding.h"

namespace morvel::debug {

py::PyResult<py::Ref> get_attr(PyObject* object, const char* name);
py::PyResult<void> set_attr(PyObject* object, const char* name, PyObject* value);
py::PyResult<py::Ref> import_attr(const char* module, const char* name);
py::PyResult<py::Ref> bytes_of(std::string_view text);

// The start bytes of every instruction of the code object and of the code it holds as
// constants (function bodies), each code object's in its own order.
py::PyResult<std::vector<std::uint32_t>> instruction_offsets(PyObject* code_object);

// For each line, the start byte of the first instruction on it, then each line's start byte
// (lines with neither add nothing).
std::set<std::uint32_t> breakpoint_offsets(std::string_view source, const std::vector<std::uint32_t>& instructions,
                                           const std::vector<std::uint32_t>& lines);

// The offsets of one line for a breakpoint set while paused: the line's start and its first
// instruction, none for a line the text does not have.
py::PyResult<std::vector<std::uint32_t>> line_offsets(PyObject* sourcemap, std::string_view source,
                                                      const std::vector<std::uint32_t>& instructions,
                                                      std::uint32_t line);

// Runs `executor.execute(code)` on a thread of its own and sends its result or error text;
// the thread takes the interpreter lock itself.
py::PyResult<std::thread> start_vm_thread(Sender<DebugEvent> events, py::Ref executor, py::Ref code);

}  // namespace morvel::debug
