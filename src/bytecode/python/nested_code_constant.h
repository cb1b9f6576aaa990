// The constant through which the compilers let an enclosing code object hold a nested function's
// code: a CodeObject entered in the ObjectTable. The readers are in bytecode/nested_code.h.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "bytecode/compile_failure.h"
#include "values/value.h"

#include <Python.h>

namespace morvel::compiler {

// A new Python-object word (one count) holding `code`. The caller holds the GIL.
Result<values::Value, CompileFailure> nested_code_constant(CodeRef code);

// The CodeObject such a word refers to, as a new reference; null with the Python exception set
// when it cannot be made. The caller holds the GIL.
PyObject* nested_code_object(CodeRef code);

}  // namespace morvel::compiler
