/*
 * Turns a C++ message into a Python exception by calling a class looked up by name in morvel.exc.
 * Both public functions share one helper and differ only in the class name they pass; in each case
 * a Python error is set when they return.
 */
#include "engine/pragma/host_errors.h"

#include <Python.h>

#include "python/ref.h"

namespace morvel::engine::pragma {
namespace {

py::Raised raise_host_error(const char* class_name, std::string_view message) {
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.exc"));
    if (!module) return py::error_already_set();
    py::Ref type = py::Ref::steal(PyObject_GetAttrString(module.get(), class_name));
    if (!type) return py::error_already_set();
    py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return py::error_already_set();
    py::Ref error = py::Ref::steal(PyObject_CallOneArg(type.get(), text.get()));
    if (!error) return py::error_already_set();
    // The looked-up object may be any callable, so its result is tested first. The error is set
    // under the result's own type, which can differ from the class named.
    if (PyExceptionInstance_Check(error.get())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    } else {
        PyErr_Format(PyExc_TypeError, "morvel.exc.%s did not make an exception", class_name);
    }
    return py::error_already_set();
}

}  // namespace

py::Raised raise_pragma_error(std::string_view message) { return raise_host_error("MorvelPragmaError", message); }

py::Raised raise_weird_error(std::string_view message) { return raise_host_error("MorvelWeirdError", message); }

}  // namespace morvel::engine::pragma
