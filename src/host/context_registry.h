// The tree-walking registry of a host's Python execution context, which broadcasting and ND work
// of the Python-backed host are handed to. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "python/ref.h"
#include "runtime/vm_error.h"

#include <Python.h>

namespace morvel::hosts {

// A new reference to the context's `_registry` attribute. No context (null): RuntimeError
// "Context not available"; an attribute that cannot be read: RuntimeError with the exception's
// display text ("AttributeError: ...").
Result<py::Ref, vm::VMError> context_registry(PyObject* context);

}  // namespace morvel::hosts
