// Errors that the context reports through the host package, and the rule for errors that a
// context operation is allowed to pass over.
#pragma once

#include <Python.h>

#include "python/errors.h"

namespace morvel::scope {

// Raises what `morvel.exc.MorvelWeirdError(message)` returns; a failing import, lookup or call
// raises its own error instead, and a result that is not an exception raises TypeError.
py::Raised raise_weird_error(const char* message);

// For a step whose failure is to be passed over: clears the pending exception and returns true
// when it is an ordinary Exception; a KeyboardInterrupt, SystemExit or other BaseException is
// left pending (false), so that it still ends the call.
bool discard_ordinary_error() noexcept;

}  // namespace morvel::scope
