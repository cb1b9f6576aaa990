/*
 * Sets the Python error for a CompileFailure and returns the matching Raised, trying a carried
 * exception object first and a class chosen from `cls` second.
 */
#include "bytecode/python/raise_compile_failure.h"

namespace morvel::compiler {

py::Raised raise_compile_failure(const CompileFailure& failure) {
    if (failure.cls == FailureClass::PythonException && !failure.exception.empty()) {
        auto object = failure.exception.object();
        if (object.ok()) {
            // This call steals the reference it is given, so the object is not released here
            // afterwards.
            PyErr_SetRaisedException(*object);
            return py::error_already_set();
        }
    }
    // A PythonException whose object is empty or cannot be had also lands here and stays a
    // RuntimeError.
    PyObject* type = PyExc_RuntimeError;
    switch (failure.cls) {
        case FailureClass::SyntaxError: type = PyExc_SyntaxError; break;
        case FailureClass::TypeError: type = PyExc_TypeError; break;
        case FailureClass::ValueError: type = PyExc_ValueError; break;
        case FailureClass::IndexError: type = PyExc_IndexError; break;
        case FailureClass::NotImplementedError: type = PyExc_NotImplementedError; break;
        case FailureClass::RuntimeError:
        case FailureClass::PythonException: break;
    }
    return py::raise(type, failure.message);
}

}  // namespace morvel::compiler
