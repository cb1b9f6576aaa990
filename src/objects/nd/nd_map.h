// The ND map over Python objects, shared by both executors and the hosts' batches: a scalar (or
// anything that cannot be iterated) is handed to the function whole, a collection one level
// deep, giving a tuple for a tuple and a list for everything else.
#pragma once

#include <Python.h>

#include "python/binding.h"

namespace morvel::nd {

// `func(data)` when the name of data's type is int, float, bool, str or bytes, or when data has
// no iterator; otherwise the results of `func(item)` in order, a tuple when that name is
// "tuple". The first raising call ends the map.
py::PyResult<py::Ref> nd_map_apply(PyObject* data, PyObject* func);

// How nd_map_apply takes data apart, for callers that make the calls elsewhere: a null Ref when
// the function gets the data whole, else a list of the items it gets one by one (`as_tuple`
// set when the results make a tuple).
py::PyResult<py::Ref> nd_map_items(PyObject* data, bool& as_tuple);

}  // namespace morvel::nd
