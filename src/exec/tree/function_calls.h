// Calling a Function or Lambda of the tree-walking executor: the arguments are bound as
// parameters in a new frame of the context's scope, the executor runs the body, a `return`
// signal becomes the result, and tail calls the executor hands back run in a loop inside this
// one native call, so tail recursion of any depth needs no native stack and no extra frames.
//
// The executor, the context and the scope are reached only through their Python attributes
// and methods, so that Python subclasses' overrides are what a call sees.
#pragma once

#include <Python.h>

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::scope {

// The fields of the called object a call reads (borrowed for the call).
struct CallTarget {
    PyObject* body;
    PyObject* registry;
    PyObject* params;
    PyObject* closure_scope;
};

// The whole call: pushes the captured scope's frame, runs the call loop, and pops the frame
// (with the captured values written back) whatever the outcome; a failing pop's error wins.
py::PyResult<py::Ref> call_function_entry(const CallTarget& target, PyObject* args, PyObject* kwargs);

// The binding, body and tail-call loop, inside a frame the caller pushed. `captured` holds the
// captured scope of that frame and is replaced when a tail call moves to another one; the
// caller pops the frame with its final value.
py::PyResult<py::Ref> call_function_object(CallTarget target, PyObject* args, PyObject* kwargs, py::Ref& captured);

}  // namespace morvel::scope
