// The process-mode ND batch of the standalone host: the items go to the native worker pool when
// the function and every item freeze, else the whole batch runs in a Python process pool; so it
// does when the native pool cannot start, but never once an item may have run there (a task's
// failure is the batch's RuntimeError with the task's text). The results come back in input
// order, a tuple for a tuple input. The GIL stays held throughout.
#pragma once

#include <Python.h>

#include "base/result.h"
#include "host/worker_pool.h"
#include "python/ref.h"
#include "runtime/vm_error.h"

namespace morvel::hosts {

enum class NdBatchKind : uint8_t { Recursion, Map };

class Globals;

// `globals` are the calling program's, read (never written) for the values the function uses.
Result<py::Ref, vm::VMError> nd_process_batch(WorkerPoolSlot& pool, const Globals& globals, PyObject* items,
                                              PyObject* func, NdBatchKind kind);

}  // namespace morvel::hosts
