// The engine compiler's reading of Python node objects, as a native IR tree with the same
// meaning. Objects are classified in a fixed order: a list is a statement sequence, then by the
// name of the object's type: "Broadcast", "Call", an Op instance, "Ref"; anything else is a
// constant. Constants with an IR literal form (None, bool, small int, float, str, and tuples as
// tuples of their items) become literals; all others are converted with the value conversion
// and kept in a PythonInputConstants table, and one whose conversion fails is nil.
//
// Where a node is read rather than compiled (assignment targets, handler lists, parameter
// lists), the tree keeps the shape the readers need: a list inside an operand is a List node,
// an Identifier or Lvalue object is an Identifier node. The caller holds the GIL.
#pragma once

#include <Python.h>

#include "base/result.h"
#include "bytecode/compile_failure.h"
#include "compiler/python_input_constants.h"
#include "ir/ir.h"

namespace morvel::compiler {

// Failures are those of the compiler's reading: a missing attribute, a failing len or index, a
// failing string or integer conversion (the Python exception unchanged); keyword operands that
// are not a dict (TypeError); an Op opcode outside 1 to 72 (ValueError "Invalid IR opcode: {}");
// nesting deeper than the IR allows (RecursionError). Nothing is left in `constants` that the
// returned tree does not name, except after a failure, when the table is to be dropped.
Result<ir::IR, CompileFailure> python_input_tree(PyObject* obj, PythonInputConstants& constants);

}  // namespace morvel::compiler
