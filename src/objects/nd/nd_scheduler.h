// NDScheduler: runs one ND recursion for Python callers. It calls the ND lambda with the seed
// and an NDRecur handle, whose calls come back through submit_recursive; results are memoized
// by seed when asked, and recursive calls nest at most ND_MAX_RECURSION_DEPTH deep. The
// sequential and thread modes run every call on the calling thread (a recursive call waits for
// its result, so nothing would run beside it; thread-mode batches are the hosts' work). The
// process mode hands the whole recursion to a worker process of the scheduler's own pool, made
// on first need and shut down with the scheduler; when no pool can be made it runs here,
// sequentially. Bound to the thread that made it.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "objects/nd/nd_process_pool.h"
#include "objects/nd/nd_seed_memo.h"
#include "python/binding.h"

namespace morvel::nd {

struct NDScheduler {
    std::string mode;
    // Changed by calls that nest inside one another, all holding the scheduler shared.
    mutable NdSeedMemo memo;
    // The lambda whose results the memo holds: a scheduler cached in a context serves every
    // `~~` there, and a seed means nothing without its lambda. Held, so its address is not reused.
    mutable py::Ref memo_lambda;
    uint64_t n_workers = 1;
    mutable uint64_t depth = 0;
    bool memoize_enabled = false;
    // Made by the first process-mode call (or set_mode), kept for the scheduler's life.
    mutable NdProcessPool process_pool;
    // False for good once making the pool failed: process mode then runs sequentially.
    mutable bool process_available = true;

    static py::PyResult<NDScheduler> create(std::optional<uint64_t> n_workers, std::optional<std::string> mode,
                                            std::optional<bool> memoize_enabled);

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(memo_lambda.get());
        return memo.traverse(visit, arg);
    }
    void clear_references() {
        memo.clear();
        memo_lambda.reset();
    }
};

const py::ClassSpec& python_class(py::Tag<NDScheduler>);

// The scheduler behind `object` when it is exactly an NDScheduler (a subclass may override its
// methods, so it is called through Python).
const NDScheduler* exact_scheduler(PyObject* object);

// The Python object of a scheduler.
PyObject* nd_scheduler_object(const NDScheduler& scheduler) noexcept;

// A process-mode batch: every seed's whole recursion as a task of the pool, all sent before the
// first result is waited for, the results in seed order; without a pool each runs here in turn.
py::PyResult<std::vector<py::Ref>> nd_execute_process_batch(const NDScheduler& scheduler,
                                                            const std::vector<py::Ref>& seeds, PyObject* lambda);

// submit_recursive: the lambda on `value`, one nesting level deeper.
py::PyResult<py::Ref> nd_submit_recursive(const NDScheduler& scheduler, PyObject* value, PyObject* lambda);

}  // namespace morvel::nd
