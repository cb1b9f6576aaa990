// A Scope's bindings and frame records as plain Python data, for pickling and copying.
//
// The state is a dict of five keys: "symbols" (name to value) and, with one element per frame
// from the global one in, "frame_names", "shadow_stack" (pairs of a name and the binding it
// shadowed, None for none), "modified_names" and "param_names". Restoring checks the whole
// state before anything changes, so a refused state leaves the scope as it was.
#pragma once

#include <Python.h>

#include "exec/tree/scope.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::scope {

py::PyResult<py::Ref> scope_get_state(const Scope& scope);

// Capture-boundary flags and frame tokens are not part of the state: frames the scope already
// had keep theirs, further frames get a false flag and new tokens.
py::PyResult<void> scope_set_state(Scope& scope, PyObject* state);

}  // namespace morvel::scope
