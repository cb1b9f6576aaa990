/*
 * Turns the exception pending on this thread into a CompileFailure: fetching it clears Python's
 * error indicator, its text is made next, and the object itself is then handed to the failure so
 * that it can be raised again.
 */
#include "bytecode/compile_failure.h"

#include <Python.h>

namespace morvel::compiler {

std::string_view failure_class_name(FailureClass cls) {
    switch (cls) {
    case FailureClass::SyntaxError: return "SyntaxError";
    case FailureClass::TypeError: return "TypeError";
    case FailureClass::ValueError: return "ValueError";
    case FailureClass::IndexError: return "IndexError";
    case FailureClass::RuntimeError: return "RuntimeError";
    case FailureClass::NotImplementedError: return "NotImplementedError";
    case FailureClass::PythonException: return "PythonException";
    }
    return "RuntimeError";
}

namespace {

// "Type: message", the way the binding layer writes an exception.
std::string display_text(PyObject* exception) {
    std::string text;
    PyObject* type_name = PyType_GetQualName(Py_TYPE(exception));
    if (type_name != nullptr) {
        if (const char* utf8 = PyUnicode_AsUTF8(type_name)) text = utf8;
        Py_DECREF(type_name);
    }
    // A failed type name lookup leaves an error set, which must be gone before str() runs Python
    // code; the text then starts at the colon.
    PyErr_Clear();
    text += ": ";
    PyObject* message = PyObject_Str(exception);
    const char* utf8 = message != nullptr ? PyUnicode_AsUTF8(message) : nullptr;
    text += utf8 != nullptr ? utf8 : "<exception str() failed>";
    Py_XDECREF(message);
    PyErr_Clear();
    return text;
}

}  // namespace

CompileFailure CompileFailure::take_python_exception() {
    PyObject* exception = PyErr_GetRaisedException();
    if (exception == nullptr)
        return internal_fault("a Python call failed without an exception");
    CompileFailure failure{FailureClass::PythonException, display_text(exception), {}};
    // The text is made above, while this function still owns the reference. If no handle results,
    // the failure carries the text alone.
    auto held = values::ObjectRef::from_owned(exception);  // takes over the reference
    if (held.ok()) failure.exception = std::move(*held);
    return failure;
}

}  // namespace morvel::compiler
