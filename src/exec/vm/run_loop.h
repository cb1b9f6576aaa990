// The run loop and the entry that runs a code object on a VM: the first frame's set-up, the loop
// between the dispatch loop and the handler search that unwinds the frame stack, and the
// bookkeeping that leaves the VM reusable after every run.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "exec/vm/bind_arguments.h"
#include "exec/vm/vm.h"
#include "runtime/closure_scope.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <span>

namespace morvel::vm {

// Runs the frame on top of the frame stack to completion: nil when the stack is empty. An error
// a frame does not handle passes to its callers, each of which may take it (an uncatchable error
// only into finally handlers, which then raise it again unchanged). Frames left over go back to
// the pool. A returned word is owned by the caller.
Result<values::Value, VMError> vm_run_loop(VM& vm, Host& host);

// Runs `code` with the positional and keyword arguments (their counts handed over), bound as a
// call binds them, and an optional closure; a binding failure is the run's error.
// While it runs the VM's tables are the thread's context; afterwards the symbol table goes back
// to what it was, while the struct registry stays current so that the caller can still read the
// result. A failed run leaves its explanation in `last_error`; every run starts by clearing it,
// the call stack and `halt_stack_depth`.
Result<values::Value, VMError> vm_run_code(VM& vm, compiler::CodeRef code, std::span<const values::Value> args,
                                           Host& host, ClosureRef closure = {},
                                           std::span<const KeywordArgument> kwargs = {});

}  // namespace morvel::vm
