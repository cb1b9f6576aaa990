// Runs the items of a thread-mode ND batch on the process's work-stealing pool (TBB). The
// calling thread gives up the interpreter lock while it waits; each item runs alone, holding
// the batch's turn and the interpreter lock, so items never interleave their use of the calling
// program's tables, while other Python threads and nested batches go on. Every item runs, also
// after another has failed; each writes only its own slot.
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
