// Calling a struct type: the abstract check, the instance's fields from positional or keyword
// arguments and the field defaults, and the type's `init` method run on the new instance in a
// frame of its own whose return value is dropped, so the instance is the call's result.
//
// Every check runs before the instance is allocated: a refused call makes no instance. The
// argument words are handed over (each lands in a field or has its count given back).
#pragma once

#include "base/result.h"
#include "exec/vm/call_support.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::vm {

// The struct type index the object stands for in this VM (by identity), or none.
inline std::optional<uint32_t> struct_type_index_of(const VM& vm, PyObject* object) {
    if (vm.struct_type_objects.empty()) return std::nullopt;
    return vm.struct_type_objects.find(object);
}

// Each answers whether `init` started a frame (the caller then continues there); otherwise the
// instance is already on top of the caller's stack.
//
// The call form of Call and TailCall: argument i fills field i, the rest take their defaults.
Result<bool, VMError> instantiate_struct(VM& vm, FramePtr& current, uint32_t type_index, TakenWords& args);

// The call form of CallKw: positional values fill the first fields, then each keyword the field
// of its name (`names` is the tuple of keyword names, one per keyword value).
Result<bool, VMError> instantiate_struct_with_keywords(VM& vm, FramePtr& current, uint32_t type_index,
                                                       TakenWords& positional, TakenWords& keyword_values,
                                                       PyObject* names);

// Runs `method` (borrowed; null for none), the entry `method_name` of the instance's method
// table, on the struct word `instance`, whose count the caller hands over: the instance is
// pushed onto the current frame's stack, and when the method carries VM code a frame for it
// starts with the instance in local 0, `super` bound for the instance and the result-discard
// flag set. No arguments are passed. Answers whether the frame started; an object without code
// leaves the method uncalled.
Result<bool, VMError> call_struct_method(VM& vm, FramePtr& current, values::Value instance, PyObject* method,
                                         std::string_view method_name);

}  // namespace morvel::vm
