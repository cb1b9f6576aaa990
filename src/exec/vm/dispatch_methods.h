// CallMethod: a named method called on a receiver in one instruction, without a bound method
// object. Struct instances look through their fields, methods and static methods, struct type
// objects through their static methods, `super` through the methods of the instance's
// ancestors, and every other object answers through Python's attribute protocol. The dispatch loop saves its registers before it and reloads the (possibly new)
// current frame after it.
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"

#include <cstdint>

namespace morvel::vm::ops {

// arg >> 16 is the method name's index in the code's names, arg & 0xFFFF the argument count.
// True when a callee's frame became current; false when the result was pushed.
Result<bool, VMError> call_method(VM& vm, FramePtr& current, Host& host, uint32_t arg);

}  // namespace morvel::vm::ops
