// The ND operators as the tree-walking executor evaluates them, over Python values: the
// parameter-count check that raises morvel.exc.MorvelTypeError, the checked map, and the
// recursion through the context's scheduler (made and stored there on first use, its method
// chosen by its `mode` at every call).
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "python/binding.h"

namespace morvel::nd {

// MorvelTypeError "{label} expects a function with {expected} parameters {parameter_text}, got
// {count}" when the count of `func` is known and differs. The count is that of a compiled
// function's code, else the length of `params`, else `vm_code.nargs`; anything else passes.
py::PyResult<void> check_nd_parameter_count(PyObject* func, uint64_t expected, std::string_view label,
                                            std::string_view parameter_text);

// `~>`: the check with 1, "~>" and "(value)", then nd_map_apply.
py::PyResult<py::Ref> nd_map_checked(PyObject* data, PyObject* func);

// `~~` from a seed: the check with 2, "~~" and "(value, recur)", then the context's scheduler.
py::PyResult<py::Ref> nd_recursion_core(PyObject* context, PyObject* seed, PyObject* nd_lambda);

// `~~` from each seed, the results in seed order: nd_recursion_core on each, except that a
// scheduler in process mode gets the whole batch at once, so its workers run side by side.
py::PyResult<std::vector<py::Ref>> nd_recursion_each(PyObject* context, const std::vector<py::Ref>& seeds,
                                                     PyObject* nd_lambda);

}  // namespace morvel::nd
