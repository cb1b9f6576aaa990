// The parameter-count check of the ND operators: the function given to `~>` takes one value,
// the one given to `~~` takes the value and the recursion handle. A callable whose count cannot
// be found is not checked.
#pragma once

#include "base/result.h"
#include "runtime/vm_error.h"

#include <Python.h>

#include <cstdint>
#include <string_view>

namespace morvel::hosts {

// TypeError "{op} expects a function with {expected} parameters{ (value, recur) for ~~}, got
// {count}" when the count of `func` is known and differs.
Result<void, vm::VMError> check_nd_arity(PyObject* func, uint64_t expected, std::string_view op);

}  // namespace morvel::hosts
