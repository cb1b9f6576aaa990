// CodeObject, the Python class of compiled code: one counted reference to an engine code object.
// It is how code travels as a value (nested function code in constant pools, VMFunction code,
// pipeline results) and how Python builds, reads, pickles and disassembles code.
//
// Every code object that reaches an instance from outside the compilers (the constructor,
// unpickling, code-like Python objects) has passed the verifier first, so the code an instance
// holds may always run. The caller of every function here holds the GIL.
#pragma once

#include "bytecode/code_object.h"
#include "python/binding.h"

namespace morvel::compiler {

struct PythonCodeObject {
    CodeRef code;

    // The collector sees the Python objects behind the constants and defaults only while this
    // instance is the code's one owner and those words the handles' only holders: then the
    // table's reference to each is this instance's. Shared code is reported as holding nothing.
    int traverse(visitproc visit, void* arg) const;
    // Gives the code back, keeping an empty code of the same name so that the instance stays
    // usable until it is freed.
    void clear_references();

    static py::PyResult<PythonCodeObject> create(py::Tuple bytecode, py::Tuple constants, py::Tuple names,
                                                 uint64_t nlocals, py::Tuple varnames, py::Dict slotmap,
                                                 uint64_t nargs, py::Tuple defaults, std::string name,
                                                 py::Tuple freevars, int32_t vararg_idx, PyObject* patterns);
};

const py::ClassSpec& python_class(py::Tag<PythonCodeObject>);

// Whether the object is an instance of the CodeObject class. Never sets an exception.
bool is_code_object(PyObject* object);

// A new CodeObject holding `code` (which must be verified or made by the compilers); empty with
// an exception set on failure.
py::Ref wrap_code_object(CodeRef code);

// The code an instance holds, a new reference; TypeError "'{}' object is not an instance of
// 'CodeObject'" for any other object.
py::PyResult<CodeRef> unwrap_code_object(PyObject* object);

// The code an instance holds; empty for any other object. Never sets an exception.
CodeRef code_of_code_object(PyObject* object);

// Makes nested code objects readable from the layers below (code hashes, nested_code_of) and
// code descriptions runnable by the call instructions (runtime/code_from_object.h). Runs
// at the latest when the first instance is made; calling it again does nothing.
void install_code_object_lookups();

}  // namespace morvel::compiler
