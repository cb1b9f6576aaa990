/*
 * Moves errors through the thread's pending-exception slot: one function builds an exception with
 * the host package's class and leaves it pending, the other takes the pending one out and either
 * drops it or puts it back.
 */
#include "exec/tree/host_errors.h"

#include "python/ref.h"

namespace morvel::scope {

py::Raised raise_weird_error(const char* message) {
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.exc"));
    if (!module) return py::error_already_set();
    py::Ref error_class = py::Ref::steal(PyObject_GetAttrString(module.get(), "MorvelWeirdError"));
    if (!error_class) return py::error_already_set();
    py::Ref text = py::Ref::steal(PyUnicode_FromString(message));
    if (!text) return py::error_already_set();
    py::Ref error = py::Ref::steal(PyObject_CallOneArg(error_class.get(), text.get()));
    if (!error) return py::error_already_set();
    // The class is looked up at run time, so the call may return any object, while
    // PyErr_SetRaisedException needs an exception instance.
    if (!PyExceptionInstance_Check(error.get())) {
        return py::raise(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    // Steals the reference, hence release().
    PyErr_SetRaisedException(error.release());
    return py::error_already_set();
}

bool discard_ordinary_error() noexcept {
    PyObject* pending = PyErr_GetRaisedException();
    if (pending == nullptr) return true;
    if (PyErr_GivenExceptionMatches(pending, PyExc_Exception)) {
        Py_DECREF(pending);
        return true;
    }
    PyErr_SetRaisedException(pending);
    return false;
}

}  // namespace morvel::scope
