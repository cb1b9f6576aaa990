// Reading the constant through which an enclosing code object holds a nested function's code: a
// word referring to a Python CodeObject (bytecode/python makes them). This layer knows the class
// only through the lookup that class installs (code_hash.h), so the readers here serve every
// layer above without seeing Python classes.
#pragma once

#include "bytecode/code_object.h"
#include "values/value.h"

typedef struct _object PyObject;

namespace morvel::compiler {

// The code held by a word that refers to a CodeObject; empty for any other word. The caller
// holds the GIL.
CodeRef nested_code_of(values::Value word);

// The same for the Python object itself (a method body inside a type descriptor is one); empty
// for any other object. The caller holds the GIL.
CodeRef nested_code_of_object(PyObject* object);

}  // namespace morvel::compiler
