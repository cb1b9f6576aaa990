// A VM function's closure as Python code sees it: a ClosureScope whose outermost parent, when the
// chain ends at the standalone host's globals, is a dict of those globals as they are now.
#pragma once

#include "python/errors.h"
#include "python/ref.h"
#include "runtime/closure_scope.h"

namespace morvel::hosts {

// None for a closure that is no closure record (or none at all).
py::PyResult<py::Ref> vm_closure_to_py(const vm::ClosureRef& closure);

}  // namespace morvel::hosts
