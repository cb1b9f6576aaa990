// Shared by the call, closure and tail-call tests: nested code as the compilers hand it to
// MakeFunction, Python callables whose bodies are C++ lambdas, and a look at a VM's functions.
#pragma once

#include "vm_test_support.h"

#include "runtime/native_closure_scope.h"

#include <functional>
#include <string>

namespace vm_test {

// The constant word through which enclosing code holds a nested function's code.
Value code_constant(CodeRef code);

// Emits the making of a function from `code`: named functions bind themselves under `name`,
// an empty name makes an anonymous one.
void make_function(Assembler& a, CodeRef code, const std::string& name = "");

// A Python callable (a new object handle) that runs `body` with the positional-argument tuple;
// the body returns a new reference, or null with a Python exception set.
using NativeBody = std::function<PyObject*(PyObject* args)>;
Value native_callable(NativeBody body);

// The object handle of a Python object built by the statements `source`, which must bind the
// name `result`.
Value py_exec(const char* source);

// The closure of the VM's function entry `index` (null when there is none).
morvel::vm::NativeClosureScope* closure_of(morvel::vm::VM& vm, uint32_t index);

}  // namespace vm_test
