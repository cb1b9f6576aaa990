// The engine compiler's Python input: a tree of Python node objects (Op, Ref, IRNode and plain
// values) is turned into native IR and compiled like any native program. A Python list at the
// root is a statement sequence. The caller holds the GIL.
#pragma once

#include <Python.h>

#include "compiler/code_object.h"
#include "compiler/compile_failure.h"
#include "compiler/unified_compiler.h"
#include "support/result.h"

namespace morvel::compiler {

// Before converting, every Op object reachable through lists, tuples and Op arguments is
// checked: keyword operands that are not a dict fail with TypeError, an opcode outside 1 to 72
// with ValueError "Invalid IR opcode: {}". Objects without an IR form fail with the
// conversion's exception.
Result<CodeRef, CompileFailure> compile_python_object(UnifiedCompiler& engine, PyObject* obj);

}  // namespace morvel::compiler
