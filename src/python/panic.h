// The layer's panic error: PanicException, a BaseException subclass of our own (module
// "morvel"), raised for faults that are not the caller's to handle: a thread-bound object used
// from another thread, an internal inconsistency of the layer (a type object that cannot be
// created where it is needed).
#pragma once

#include <Python.h>

#include <string>

#include "python/errors.h"

namespace morvel::py {

// The PanicException class (borrowed; created once per process). Null with an exception set if
// it cannot be created.
PyObject* panic_exception_type();

// Raises PanicException(message).
Raised raise_panic(const std::string& message);

}  // namespace morvel::py
