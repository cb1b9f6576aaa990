// TailCall: the value a call in tail position yields in the tree-walking executor instead of
// calling; the call loop of Function and Lambda runs it without growing the native stack.
#pragma once

#include <Python.h>

#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::scope {

struct TailCall {
    py::Ref func;
    py::Ref args;
    py::Ref kwargs;

    static TailCall create(PyObject* func, PyObject* args, PyObject* kwargs);
    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

const py::ClassSpec& python_class(py::Tag<TailCall>);

}  // namespace morvel::scope
