// NDParallelDecl and NDParallelRecur: the thread-safe pair of ND recursion objects, made for
// the worker threads of thread-mode ND batches, which may share one handle. Same behaviour as
// the standalone pair, but the memo is a lock-guarded map and the depth an atomic counter, both
// shared by counted reference; the memo lock is held for one lookup or one store only, never
// while the lambda runs. Neither class is bound to a thread.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "objects/nd/nd_memo.h"
#include "python/binding.h"

namespace morvel::nd {

struct NDParallelRecur {
    py::Ref lambda;
    std::shared_ptr<LockedNdMemo> memo;
    std::shared_ptr<std::atomic<uint64_t>> depth;
    bool memoize = false;

    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

struct NDParallelDecl {
    py::Ref lambda;
    bool memoize = false;

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(lambda.get());
        return 0;
    }
    void clear_references() { lambda.reset(); }
};

const py::ClassSpec& python_class(py::Tag<NDParallelRecur>);
const py::ClassSpec& python_class(py::Tag<NDParallelDecl>);

// A new declaration object for `lambda`; empty with an exception set on failure.
py::Ref make_nd_parallel_decl(PyObject* lambda, bool memoize);

}  // namespace morvel::nd
