// The call instructions and function creation: Call, CallKw and TailCall, which either switch
// the running frame (VM code) or run a Python callable to completion and push its result, and
// MakeFunction and PatchClosure, which fill and patch the VM's function table. The dispatch loop
// saves its registers before each and reloads the (possibly new) current frame after it.
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"

#include <cstdint>

namespace morvel::vm::ops {

// Each call answers whether the running activation changed (a callee's frame started, or the
// frame was reused for the tail callee); false means a Python callee ran and its result was
// pushed.
//
// Call with `arg` positional arguments. VM code suspends `current` and makes the callee's frame
// current. On an error the caller stays current with the callee and its arguments gone from its
// stack.
Result<bool, VMError> call(VM& vm, FramePtr& current, Host& host, uint32_t arg);
// The plain call of a struct's method found through a member cache: the top `count` words of the
// running frame's stack (the receiver first, for an instance method) become the callee's first
// locals with their counts, and the frame borrows `code` and `closure` from the method function,
// which the struct type's method table keeps for the registry's life. The caller has checked
// that the code takes exactly `count` parameters, without *args or defaults. False, with
// nothing changed, when the frame stack is full (the general path then reports it).
bool plain_method_call(VM& vm, FramePtr& current, const compiler::CodeObject& code, ClosureScope* closure,
                       uint32_t count);
// TailCall's counterpart of the plain call (plain_calls.h): the running frame becomes the
// callee's in place, also without a count taken, while it has no try handlers set. False leaves
// everything for `tail_call`; an error is a count given back badly, after the frame was reused.
Result<bool, VMError> plain_tail_call(VM& vm, Frame& frame, uint32_t arg);
// CallKw: arg >> 8 positional and arg & 0xFF keyword values, then the tuple of keyword names.
Result<bool, VMError> call_kw(VM& vm, FramePtr& current, Host& host, uint32_t arg);
// TailCall: VM code replaces the running activation in the same frame.
Result<bool, VMError> tail_call(VM& vm, FramePtr& current, Host& host, uint32_t arg);

// MakeFunction: arg 0 for an anonymous function, else 1 + the index of its name.
Result<void, VMError> make_function(VM& vm, Frame& frame, Host& host, uint32_t arg);
// PatchClosure: binds names[arg] to the top word in the closure of the function below it.
Result<void, VMError> patch_closure(VM& vm, Frame& frame, uint32_t arg);

}  // namespace morvel::vm::ops
