// Turning a tree of Python node objects (Op, Ref, IRNode, ...) mixed with plain Python values
// into an IR tree. Each object is classified by a fixed sequence of tests; the first that
// applies decides its node kind.
#pragma once

#include <Python.h>

#include "ir/ir.h"
#include "python/binding.h"

namespace morvel::ir {

// The tree for `obj`, or the Python exception: ValueError "Cannot convert Python object to IR:
// {repr}" for objects no test accepts, RecursionError for nesting deeper than kMaxIrDepth
// (which also stops self-containing lists), and attribute or string-conversion errors met on
// the way. A failure leaves nothing behind.
py::PyResult<IR> ir_from_python(PyObject* obj);

}  // namespace morvel::ir
