// The engine module's side of the worker processes: the frozen-value conversions the host's
// process batches use, and `run_worker`, the loop of `morvel worker`.
#pragma once

#include <Python.h>

namespace morvel::engine {

// Installs the conversions and adds run_worker to the module. Returns 0 or -1 with an
// exception set.
int register_worker_items(PyObject* module);

}  // namespace morvel::engine
