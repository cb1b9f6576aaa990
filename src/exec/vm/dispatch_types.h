// The type-definition instructions: MakeStruct, MakeTrait, MakeEnum and MakeUnion. Each reads a
// descriptor tuple from the running code's constants; MakeStruct and MakeTrait also take their
// fields' default values off the operand stack (the deepest first). Method bodies become
// function objects whose closures are a snapshot of the defining frame's locals. Struct, enum
// and union types bind their name to the Python object standing for the type, in the host, the
// VM name map and the frame's own slot of that name; a trait is only recorded in the VM's trait
// table. Only MakeUnion pushes a value (nil).
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"

#include <cstdint>

namespace morvel::vm::ops {

Result<void, VMError> make_struct(VM& vm, Frame& frame, Host& host, uint32_t arg);
Result<void, VMError> make_trait(VM& vm, Frame& frame, Host& host, uint32_t arg);
Result<void, VMError> make_enum(VM& vm, Frame& frame, Host& host, uint32_t arg);
Result<void, VMError> make_union(VM& vm, Frame& frame, Host& host, uint32_t arg);

}  // namespace morvel::vm::ops
