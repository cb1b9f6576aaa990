// A VM function's closure as Python code sees it: a ClosureScope whose outermost parent, when the
// chain ends at the standalone host's globals, is a dict of those globals as they are now.
#pragma once

#include "python/errors.h"
#include "python/ref.h"
#include "runtime/closure_scope.h"

namespace morvel::hosts {

// None for a closure that is no closure record (or none at all).
py::PyResult<py::Ref> vm_closure_to_py(const vm::ClosureRef& closure);

// The closure as it travels in a pickle: one ClosureScope without a parent whose dict holds the
// captured names of every enclosing closure record as well, the innermost binding of a name
// winning, as lookups see them. A ClosureScope's own pickle drops its parent, so a nested
// function would otherwise lose what its enclosing functions captured. The globals at the end
// of the chain and the names bound after a record was made are left out. None for a closure
// that is no closure record.
py::PyResult<py::Ref> vm_closure_to_portable_py(const vm::ClosureRef& closure);

}  // namespace morvel::hosts
