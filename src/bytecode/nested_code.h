// The constant through which an enclosing code object holds a nested function's code: a Python
// object that keeps one reference to the CodeObject, entered in the ObjectTable. MakeFunction and
// every other reader get the code back through nested_code_of, so the Python form can change
// (the Python CodeObject class takes this role once it exists) without touching the compilers.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "bytecode/compile_failure.h"
#include "values/value.h"

typedef struct _object PyObject;

namespace morvel::compiler {

// A new Python-object word (one count) holding `code`. The caller holds the GIL.
Result<values::Value, CompileFailure> nested_code_constant(CodeRef code);

// The Python object such a word refers to, as a new reference; null with the Python exception
// set when it cannot be made. The caller holds the GIL.
PyObject* nested_code_object(CodeRef code);

// The code held by a word that nested_code_constant made; empty for any other word. The caller
// holds the GIL.
CodeRef nested_code_of(values::Value word);

// The same for the Python object such a word refers to (a method body inside a type
// descriptor is one); empty for any other object. The caller holds the GIL.
CodeRef nested_code_of_object(PyObject* object);

}  // namespace morvel::compiler
