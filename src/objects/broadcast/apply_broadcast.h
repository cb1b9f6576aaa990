// The tree-walking executor's choice of broadcast routine: what a Broadcast node's operator asks
// for — a callable, an operator symbol, the name of a global function, a boolean mask, an ND
// operator, or a node whose value is one of these — in the fixed order the executor promises.
// The executor supplies what only it has: its globals, its context, the evaluation of nodes
// and the ND element broadcasts.
#pragma once

#include "python/errors.h"
#include "python/ref.h"

#include <Python.h>

namespace morvel::broadcast {

struct BroadcastEnvironment {
    // The globals (a dict, or null) whose callables serve as operators by name.
    PyObject* globals = nullptr;
    // The execution context whose `pure_functions` learns the pure functions met (null: none).
    PyObject* context = nullptr;
    void* state = nullptr;
    // The value of an operator that is a node (a new reference); null: values stand for
    // themselves.
    py::PyResult<py::Ref> (*evaluate)(void* state, PyObject* node) = nullptr;
    // `~~` (recursion) or `~>` applied to every element of the target; null: not available.
    py::PyResult<py::Ref> (*nd_items)(void* state, bool recursion, PyObject* target, PyObject* function) = nullptr;
};

// `operand` null: none.
py::PyResult<py::Ref> apply_broadcast(const BroadcastEnvironment& environment, PyObject* target, PyObject* op,
                                      PyObject* operand, bool is_filter);

}  // namespace morvel::broadcast
