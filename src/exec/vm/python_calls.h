// Calling Python objects from the call instructions: the `pass_context` convention, the
// conversions of arguments and result, the code carried by objects with a `vm_code` attribute,
// and the refresh of a frame's locals after a Python call changed scope names. The caller holds
// the GIL.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvel::vm {

// Calls `callable` with the Python forms of the (borrowed) words as positional arguments and
// `kwargs` (a dict, or null); the result is a word the caller owns. No context is passed.
Result<values::Value, VMError> call_python_plain(PyObject* callable, std::span<const values::Value> args,
                                                 PyObject* kwargs);

// Calls `callable` with the Python forms of the (borrowed) words as positional arguments, after
// the host's context when the callable's `pass_context` is true, and with `kwargs` (a dict, or
// null). Returns the result as a word the caller owns.
Result<values::Value, VMError> call_python(Host& host, PyObject* callable, std::span<const values::Value> args,
                                           PyObject* kwargs);

// `callable(left, right)` on the Python forms of the two (borrowed) words, for the hosts' cached
// `operator` functions; the result is a word the caller owns. An exception raised by the call or
// by converting its result maps to the VM error of its kind.
Result<values::Value, VMError> call_operator_function(PyObject* callable, values::Value left, values::Value right);

// Code a callee object carries for a frame of the running VM.
struct CarriedCode {
    compiler::CodeRef code;
    ClosureRef closure;
};

// A function object of the running VM's table gives its code and closure; a function of another
// VM gives none (it is called as Python, on its own table); any other object whose `vm_code`
// attribute can be read gives that code with no closure: a CodeObject's own code, or the code
// read from an object with a CodeObject's attributes once the verifier accepted it (its refusal,
// or a failed read of a required attribute, is the call's error); none when `vm_code` cannot be
// read.
Result<std::optional<CarriedCode>, VMError> vm_code_of(PyObject* object, values::StructRegistry& registry);

// The code a word made by the compilers for a nested function holds; TypeError
// "Expected CodeObject: {}" for any other object.
Result<compiler::CodeRef, VMError> expect_code_object(values::Value word, PyObject* object);

struct ExportableGlobal {
    std::string name;
    uint64_t slot = 0;
    values::Value value;  // borrowed from the host
};

// The (name, slot) pairs of the frame's slot map whose names the host binds as globals, with
// the host's words; locals holding structs, big integers or functions are left out, and a host
// that fails for a name skips it.
std::vector<ExportableGlobal> next_exportable_global(const Frame& frame, Host& host);

// After a Python call that raised the scope-store counter: every exportable global's word goes
// into its local and into its VM name map entry.
Result<void, VMError> resync_locals(VM& vm, Frame& frame, Host& host);

}  // namespace morvel::vm
