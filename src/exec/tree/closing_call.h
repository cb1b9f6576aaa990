// The close of a construct that opened something on a Python object (a scope frame): it runs
// whatever the construct's outcome was, keeps that outcome when it succeeds, and replaces it
// with its own error when it fails.
#pragma once

#include <Python.h>

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::scope {

// Calls `object.method(argument)` (no argument when null) after the construct ended with
// `outcome`; the pending exception of a failed outcome is kept aside meanwhile.
template <class T>
py::PyResult<T> close_after(py::PyResult<T> outcome, PyObject* object, const char* method, PyObject* argument = nullptr) {
    py::Ref pending = py::Ref::steal(outcome ? nullptr : PyErr_GetRaisedException());
    py::Ref closed = py::Ref::steal(argument != nullptr ? PyObject_CallMethod(object, method, "O", argument)
                                                        : PyObject_CallMethod(object, method, nullptr));
    if (!closed) return py::error_already_set();
    if (pending) {
        PyErr_SetRaisedException(pending.release());
        return py::error_already_set();
    }
    return outcome;
}

}  // namespace morvel::scope
