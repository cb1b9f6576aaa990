// Engine code behind a Python object that describes a code object through its attributes, for
// the call instructions: the reader of such descriptions (and the verifier it runs) live in the
// CodeObject class's binding layer above this one, which installs it when the engine module
// starts. Until then only a CodeObject instance gives code; that road needs no reader at all.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "runtime/vm_error.h"

typedef struct _object PyObject;

namespace morvel::vm {

// Returns the verified code the object describes, or the error of its reading as a VM error of
// the raised exception's kind. The caller holds the GIL.
using CodeFromObject = Result<compiler::CodeRef, VMError> (*)(PyObject* object);

void install_code_from_object(CodeFromObject reader);
// The installed reader, or null.
CodeFromObject installed_code_from_object();

// The code behind a CodeObject instance, shared; else the code the installed reader builds from
// the object's attributes; without a reader TypeError "Expected CodeObject: {}" with the
// binding layer's downcast text. The caller holds the GIL.
Result<compiler::CodeRef, VMError> code_from_object(PyObject* object);

}  // namespace morvel::vm
