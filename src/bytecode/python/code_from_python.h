// Code objects from Python objects: the readers of bytecode and constant tuples, the reading of a
// code-like Python object attribute by attribute, and the one gate every such code object passes
// before it may run: the verifier, whose refusal becomes a ValueError. The caller holds the GIL.
#pragma once

#include "bytecode/code_object.h"
#include "bytecode/instruction.h"
#include "python/errors.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <Python.h>

#include <vector>

namespace morvel::compiler {

// How a bad bytecode item is reported: the CodeObject constructor names the argument, the
// reader of code-like objects names the item's position.
enum class BytecodeReport : uint8_t { Constructor, Position };

// Appends one instruction per (opcode, arg) item of the tuple; items beyond the second are
// ignored. The first bad item stops the reading.
py::PyResult<void> py_bytecode_to_instructions(PyObject* tuple, std::vector<Instruction>& instructions,
                                               BytecodeReport report = BytecodeReport::Position);

// Appends the items converted to owned words, in order; the first failure stops it (the words
// appended so far stay the caller's to release).
py::PyResult<void> py_tuple_to_values(PyObject* tuple, std::vector<values::Value>& values);

// The engine code behind an object: an instance of CodeObject gives the code it holds, shared;
// any other object is read as a description through its attributes (name, bytecode, constants,
// names, nlocals, nargs, vararg_idx, varnames, slotmap, defaults, freevars, is_pure) and the
// code built from it is verified.
py::PyResult<CodeRef> py_code_object_to_code(PyObject* object);

// Sets the complexity, runs the verifier and the stack depth analysis, and freezes the parts:
// ValueError "invalid code object: {}" when the verifier refuses them.
py::PyResult<CodeRef> verified_code(CodeObjectParts parts);

// Raises a failed value conversion as the Python exception of its kind.
py::Raised raise_vm_error(const vm::VMError& error);

}  // namespace morvel::compiler
