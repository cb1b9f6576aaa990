// Runs the items of a thread-mode ND batch on the process's work-stealing pool (TBB). The
// calling thread gives up the interpreter lock while it waits and each item takes it for its
// whole run, so items never run Python code at the same time, while an item that waits (a
// nested batch, a plugin call that lets go of the lock) leaves the lock to the others. Every
// item runs, also after another has failed; each writes only its own slot.
#pragma once

#include <Python.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "python/ref.h"

namespace morvel::nd {

// What one item gave: its result, or the display text of its failure.
struct NdItemOutcome {
    py::Ref result;
    std::string error;
};

// Calls `run(index)` once for every index below `count`, each with the interpreter lock held,
// and returns the outcomes by index. The caller holds the lock; it has it again on return.
std::vector<NdItemOutcome> run_nd_items_on_threads(size_t count, const std::function<NdItemOutcome(size_t)>& run);

}  // namespace morvel::nd
