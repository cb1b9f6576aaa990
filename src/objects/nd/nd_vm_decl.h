// NDVmDecl: the callable of standalone ND recursion. Calling it with a seed makes a fresh
// NDVmRecur handle (new memo, depth 0) and calls the ND lambda with (seed, handle); whatever the
// call gives, this thread's ND-depth flag is cleared afterwards. Made by the engine only (the
// dispatch loop's declaration form, the hosts' ND recursion, NDDeclaration).
#pragma once

#include <Python.h>

#include "python/binding.h"

namespace morvel::nd {

struct NDVmDecl {
    py::Ref lambda;
    bool memoize = false;

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(lambda.get());
        return 0;
    }
    void clear_references() { lambda.reset(); }
};

const py::ClassSpec& python_class(py::Tag<NDVmDecl>);

// A new declaration object for `lambda`; empty with an exception set on failure.
py::Ref make_nd_vm_decl(PyObject* lambda, bool memoize);

}  // namespace morvel::nd
