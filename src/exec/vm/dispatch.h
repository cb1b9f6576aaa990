// The dispatch loop: runs the current frame instruction by instruction, switching frames for
// calls and returns without native recursion, until the outermost frame halts or returns, an
// error leaves it, or Exit ends the program. Errors and signals go back to the run loop, which
// searches handlers and unwinds; the loop itself resumes only Break, Continue and Return in a
// finally handler of the running frame.
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

namespace morvel::vm {

// Runs `current` (the run loop's running frame; it may be replaced by a callee or a caller). On
// an error the frame that failed is current, its ip past the failing instruction.
Result<values::Value, VMError> vm_dispatch(VM& vm, FramePtr& current, Host& host);

// Suspends the running frame on the frame stack and makes `callee` current. FrameOverflow when
// the frame stack already holds the VM's frame depth limit (the callee is then released).
Result<void, VMError> vm_enter_frame(VM& vm, FramePtr& current, FramePtr callee);

// Ends the running frame with `result` (its count handed over): the last suspended frame becomes
// current and receives the result on its operand stack, unless the finished frame had
// discard_result set (the result is then given back). The finished frame goes to the pool.
// Precondition: the frame stack is not empty.
Result<void, VMError> vm_return_to_caller(VM& vm, FramePtr& current, values::Value result);

}  // namespace morvel::vm
