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

// A host instance's program made ready for the debugger: its executor, whose VM quotes the
// text under `filename`, the engine VM inside it, the parsed program and every instruction's
// start byte.
struct DebuggedProgram {
    py::Ref executor;
    py::Ref engine_vm;
    py::Ref code;
    py::Ref source_bytes;
    std::vector<std::uint32_t> instructions;
};

py::PyResult<DebuggedProgram> prepare_program(PyObject* instance, PyObject* registry, PyObject* context,
                                              std::string_view source, const std::string& filename);

// Installs the callback in the engine VM, then a breakpoint at each offset.
py::PyResult<void> install_callback(PyObject* engine_vm, PyObject* callback, const std::set<std::uint32_t>& offsets);

// A new SourceMap object of the program's bytes.
py::PyResult<py::Ref> make_source_map(PyObject* source_bytes);

// Runs `executor.execute_on_own_thread(code)` on a thread of its own and sends its result or
// error text; the thread takes the interpreter lock itself.
py::PyResult<std::thread> start_vm_thread(Sender<DebugEvent> events, py::Ref executor, py::Ref code);

}  // namespace morvel::debug
