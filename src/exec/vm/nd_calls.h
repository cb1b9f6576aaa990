// ND recursion handles called from VM code: the recur test of Call, which runs a call of an
// NDVmRecur of this thread whose body is VM code as a frame of that code (memo hit, depth guard,
// pending record), and the completion of that record when the body's frame returns to its
// caller or is unwound.
#pragma once

#include <Python.h>

#include <optional>

#include "base/result.h"
#include "exec/vm/call_support.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/vm_error.h"
#include "values/value.h"

namespace morvel::vm {

// Call's recur test, for a callee whose Python object is `callee` and whose arguments are
// `args`. None: the callee is not such a handle and Call's other tests go on (`args` untouched).
// True: the body's frame is current (the arguments handed over). False: a memo hit pushed the
// stored result. At the depth limit the call fails with RuntimeError "maximum ND recursion
// depth exceeded" and sets this thread's ND-depth flag.
Result<std::optional<bool>, VMError> nd_recur_call(VM& vm, FramePtr& current, PyObject* callee, TakenWords& args);

// After a frame returned `result` (only read here) and its caller is current again: completes
// the last pending ND call when it was made at the present frame-stack length (depth falls,
// the result is memoized when the call computed a key).
void pending_nd_recursion(VM& vm, values::Value result);

// Forgets the pending ND calls whose body frames are gone (made at a frame-stack length of
// `frames_length` or more): their depth falls and nothing is memoized.
void abandon_nd_calls(VM& vm, size_t frames_length);

}  // namespace morvel::vm
