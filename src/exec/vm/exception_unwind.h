// The handler search of one frame: whether a frame's handler stack takes an error, and the
// frame's preparation to continue in that handler.
#pragma once

#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/vm_error.h"

namespace morvel::vm {

// True when the frame now continues in a handler for `error` (which the caller then drops; a
// Return's value has moved onto the operand stack). False when no handler of the frame applies;
// the except handlers above the first finally handler are then gone for an uncatchable error.
//
// Catchable errors (variants 2-11) go to the innermost handler: an except handler pushes the
// error's record onto the exception stack; a finally handler stores the error as the frame's
// pending unwind. Every other error (signals, Exit, Interrupted, internal faults) passes the
// except handlers and reaches only finally handlers, where it is stored unchanged, so the end of
// the finally block raises exactly that error again. Either way the operand and block stacks are
// cut back to the handler's depths.
//
// A handler recorded deeper than the operand stack now is (only hand-built code makes one) is
// dropped, and `error` is replaced by a RuntimeError saying so; the search goes on with it.
bool find_exception_handler(VM& vm, Frame& frame, VMError& error);

}  // namespace morvel::vm
