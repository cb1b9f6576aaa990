// The ND instructions: NdRecursion, NdMap, NdEmptyTopos and the ND form of Broadcast (one ND
// operation per element). The VM does none of the work: it hands the Python forms of the
// operands to the host's ND operations and pushes the converted result.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"

namespace morvel::vm::ops {

// Argument 0: pops the lambda, then the seed, and pushes the recursion's result. Otherwise pops
// the lambda and pushes its declaration (an NDDeclaration in the host's context, else an
// NDVmDecl).
Result<void, VMError> nd_recursion(VM& vm, Frame& frame, Host& host, uint32_t arg);
// Argument 0: pops the function, then the data, and pushes the map's result. Otherwise the top
// word stays (nil is pushed on an empty stack).
Result<void, VMError> nd_map(VM& vm, Frame& frame, Host& host, uint32_t arg);
// Pushes morvel.nd.NDTopos.instance(), fetched once per process.
Result<void, VMError> nd_empty_topos(VM& vm, Frame& frame);
// Broadcast with kBroadcastNdRecursion or kBroadcastNdMap set: pops the function, then the
// data, and pushes one result per element (recursion wins when both are set).
Result<void, VMError> nd_broadcast(VM& vm, Frame& frame, Host& host, uint32_t arg);

}  // namespace morvel::vm::ops
