// The process pool of an ND scheduler: Python's ProcessPoolExecutor over workers started by
// "spawn" (fresh interpreters of our own executable, no shell), each prepared once by the host
// package's morvel.nd._worker_init. A whole recursion is one task: the seed and the lambda
// travel to a worker by pickling and the result (or the worker's exception) comes back the same
// way. The pool is shut down, waiting for running work, when its holder goes, so no worker
// outlives the scheduler that started it.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "python/binding.h"

namespace morvel::nd {

class NdProcessPool {
public:
    NdProcessPool() = default;
    NdProcessPool(NdProcessPool&&) noexcept = default;
    NdProcessPool& operator=(NdProcessPool&& other) noexcept;
    NdProcessPool(const NdProcessPool&) = delete;
    NdProcessPool& operator=(const NdProcessPool&) = delete;
    ~NdProcessPool() { shutdown(); }

    // A pool of at most `workers` worker processes (started when tasks arrive).
    static py::PyResult<NdProcessPool> start(uint64_t workers);

    explicit operator bool() const noexcept { return static_cast<bool>(executor_); }

    // morvel.nd._worker_execute_simple(seed, lambda) in a worker, waited for.
    py::PyResult<py::Ref> run_recursion(PyObject* seed, PyObject* lambda) const;

    // One task per seed, all sent before any result is waited for; the results in seed order.
    // The first failing task in that order is the error.
    py::PyResult<std::vector<py::Ref>> run_recursions(const std::vector<py::Ref>& seeds, PyObject* lambda) const;

    // Waits for running work and ends the workers; errors are discarded. Needs the GIL.
    void shutdown() noexcept;

private:
    py::Ref executor_;
};

}  // namespace morvel::nd
