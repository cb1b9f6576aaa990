// What the ND work of both hosts shares: the thread's count of ND recursions in progress (one
// limit for every host on the thread), the failure of a call into the user's function, ND
// recursion through a fresh declaration handle, ND map, and the sequential batch that runs
// either once per item of an iterable. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/vm_error.h"

#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>

namespace morvel::hosts {

// One ND recursion in progress on this thread, for the guard's lifetime; entering past the
// limit fails with RuntimeError "maximum ND recursion depth exceeded".
class [[nodiscard]] NdRecursionCount {
public:
    static Result<NdRecursionCount, vm::VMError> enter();
    NdRecursionCount(NdRecursionCount&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
    NdRecursionCount(const NdRecursionCount&) = delete;
    NdRecursionCount& operator=(const NdRecursionCount&) = delete;
    ~NdRecursionCount();

    // The recursions in progress on this thread.
    static uint64_t in_progress();

private:
    NdRecursionCount();
    bool counted_ = true;
};

// The text of the exception set by a failed call into Python: its display text, or its message
// alone when it is a RuntimeError already, so no text says "RuntimeError: RuntimeError".
std::string nd_failure_text();

// The failure of a call into Python (an exception is set): RuntimeError with nd_failure_text,
// except that leaving the program (SystemExit, KeyboardInterrupt) keeps its own kind.
vm::VMError nd_call_failure();

// Counts one recursion and calls an NDVmDecl over `lambda` with the seed, so the whole recursion
// shares one memo and one depth guard.
Result<py::Ref, vm::VMError> nd_recursion_once(PyObject* seed, PyObject* lambda, bool memoize);

// nd_map_apply of the function over the data.
Result<py::Ref, vm::VMError> nd_map_once(PyObject* data, PyObject* func);

// The batch's results: a tuple for a tuple input, else the list itself.
Result<py::Ref, vm::VMError> nd_batch_container(py::Ref list, bool as_tuple);

// `single(item)` for every item in iteration order; the first failure ends the batch.
template <class Single>
Result<py::Ref, vm::VMError> sequential_nd_batch(PyObject* items, Single&& single) {
    const bool as_tuple = PyTuple_Check(items);
    py::Ref results = py::Ref::steal(PyList_New(0));
    if (!results) return err(nd_call_failure());
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(items));
    if (!iterator) return err(vm::py_err_to_vm_error());
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
        MORVEL_TRY_ASSIGN(py::Ref result, single(item.get()));
        if (PyList_Append(results.get(), result.get()) < 0) return err(nd_call_failure());
    }
    if (PyErr_Occurred()) return err(vm::py_err_to_vm_error());
    return nd_batch_container(std::move(results), as_tuple);
}

}  // namespace morvel::hosts
