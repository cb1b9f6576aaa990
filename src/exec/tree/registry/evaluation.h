// Node evaluation: the value of one node object, and for Op nodes the built-in dispatch by
// opcode with the fallback through the registry's `internals`. Every handler evaluates its
// children through exec_node, so evaluation is a recursion over the node objects, guarded by
// Python's recursion limit.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "exec/tree/registry/registry.h"

namespace morvel::registry {

py::PyResult<py::Ref> exec_node(const Registry& registry, PyObject* node);

// exec_node, then Python's truth test of the value.
py::PyResult<bool> eval_truthy(const Registry& registry, PyObject* node);

// A handler's answer: a value, an error, or none when it does not handle the operation (the
// fallback through `internals` runs then).
using Handled = py::PyResult<std::optional<py::Ref>>;

// The handler of a dispatch row, given the Op node's argument tuple unevaluated.
using OperationHandler = Handled (*)(const Registry& registry, PyObject* args);

// Interned attribute names the evaluator reads.
struct NodeNames {
    PyObject* ident;
    PyObject* args;
    PyObject* kwargs;
    PyObject* start_byte;
    PyObject* func;
    PyObject* tail;
    PyObject* pass_context;
    PyObject* items;
};
const NodeNames& node_names();

// A caught error starts its trail of places anew (a re-raise reports from where it is raised).
void forget_error_trail(PyObject* exception);

}  // namespace morvel::registry
