// Small helpers the broadcast routines share: the single-value test, the container a result
// takes, and owning a C API result.
#pragma once

#include "python/errors.h"
#include "python/ref.h"

#include <Python.h>

namespace morvel::broadcast {

// Whether the value counts as one element: its type is named int, str, bool, float or NoneType.
py::PyResult<bool> is_scalar(PyObject* value);

// The kept elements as a tuple when the target is a tuple (or a subclass), else the list itself.
py::PyResult<py::Ref> as_container_of(PyObject* target, py::Ref list);

inline py::PyResult<py::Ref> owned_or_error(PyObject* result) {
    if (result == nullptr) return py::error_already_set();
    return py::Ref::steal(result);
}

}  // namespace morvel::broadcast
