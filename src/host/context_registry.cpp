/*
 * Reads the registry from the context on each call, keeping nothing in between, and turns a failed
 * read into an engine error.
 */
#include "host/context_registry.h"

#include "python/errors.h"

namespace morvel::hosts {

Result<py::Ref, vm::VMError> context_registry(PyObject* context) {
    if (context == nullptr) return err(vm::VMError::runtime_error("Context not available"));
    py::Ref registry = py::Ref::steal(PyObject_GetAttrString(context, "_registry"));
    if (!registry) return err(vm::VMError::runtime_error(py::take_error_text()));
    return registry;
}

}  // namespace morvel::hosts
