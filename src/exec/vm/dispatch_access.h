// The attribute and item instructions GetAttr, SetAttr, GetItem and SetItem. The VM answers
// attributes of struct instances, of struct type objects and of enum type objects itself;
// every other receiver, and every item access, goes to the host on the Python forms. Each
// handler pops its operands (nil for a missing one), gives their counts back on every path and
// pushes its result only on success.
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"

#include <cstdint>

namespace morvel::vm::ops {

// `arg` indexes the code's name table.
Result<void, VMError> get_attribute(VM& vm, Frame& frame, Host& host, uint32_t arg);
Result<void, VMError> set_attribute(VM& vm, Frame& frame, Host& host, uint32_t arg);
// `arg` 1: the slice form (start, stop and step under the receiver); anything else: one index.
Result<void, VMError> get_item(VM& vm, Frame& frame, Host& host, uint32_t arg);
Result<void, VMError> set_item(VM& vm, Frame& frame, Host& host);

}  // namespace morvel::vm::ops
