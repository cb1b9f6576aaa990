// Broadcasting over Python objects: the element-wise routines both executors use. A map applies
// a function to every element, deeply (nested lists and tuples are mapped element by element);
// a filter keeps the elements for which a condition holds; a boolean mask keeps the elements at
// its true positions; an operator combines each element with an operand, or a list with a list
// of the same length. Lists give lists and tuples give tuples. Failures are Python exceptions,
// set on the thread and carried as the error of the result. The caller holds the GIL.
#pragma once

#include "objects/broadcast/element_function.h"
#include "python/errors.h"
#include "python/ref.h"

#include <Python.h>

namespace morvel::broadcast {

// TypeError "Broadcast operator must be callable" for a callable that is not one.
py::PyResult<py::Ref> broadcast_map(PyObject* target, const ElementFunction& function);
py::PyResult<py::Ref> broadcast_map(PyObject* target, PyObject* callable);

// TypeError "Filter condition must be callable" for a condition that is not callable.
py::PyResult<py::Ref> broadcast_filter(PyObject* target, const ElementFunction& condition);
py::PyResult<py::Ref> broadcast_filter(PyObject* target, PyObject* condition);

// True for a list or tuple (or a subclass) whose elements are all exactly bools (an empty one
// too).
py::PyResult<bool> is_bool_mask(PyObject* candidate);
py::PyResult<py::Ref> broadcast_mask_select(PyObject* target, PyObject* mask);

// `element symbol operand` for each element; with a list or tuple operand, element-wise (a
// nested target combines each row with the whole operand). A filter keeps the elements for which
// the result is true.
py::PyResult<py::Ref> broadcast_operator(PyObject* target, BinarySymbol symbol, PyObject* operand, bool is_filter);

// Adds the function's `__name__` to the context's `pure_functions` when the function says it is
// pure (`is_pure` true). Nothing here may stop a broadcast: every failure is ignored.
void register_pure_function(PyObject* function, PyObject* context);

}  // namespace morvel::broadcast
