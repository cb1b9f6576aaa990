/*
 * Lets several threads run one recursive Python lambda with a common memo and depth limit. Calling
 * the declaration makes a fresh memo and counter, puts them in a handle with the lambda, and runs
 * the lambda on the seed. The lambda calls the handle for further values, and the handle passes
 * itself on again. Two threads that miss the same value at once both run the lambda, since a
 * result is shared only after it is stored.
 */
#include "objects/nd/nd_parallel.h"

#include <cstddef>
#include <string>
#include <utility>

#include "objects/nd/nd_depth.h"
#include "objects/nd/nd_memo.h"
#include "objects/nd/nd_vm_recur.h"

namespace morvel::nd {

namespace {

// Steps back from the C++ value to the Python object around it. Valid only for a handle that sits
// in a py::Instance; a copy on the stack would give a wild pointer.
PyObject* object_of(const NDParallelRecur& handle) noexcept {
    // The handle lives inside its Python object's memory.
    const auto* storage = reinterpret_cast<const unsigned char*>(&handle);
    return reinterpret_cast<PyObject*>(const_cast<unsigned char*>(storage) -
                                       offsetof(py::Instance<NDParallelRecur>, storage));
}

py::PyResult<py::Ref> parallel_call_recur(const NDParallelRecur& handle, PyObject* value) {
    if (!handle.lambda) return py::raise(PyExc_RuntimeError, "NDParallelRecur has no lambda left");
    std::atomic<uint64_t>& depth = *handle.depth;
    // fetch_add returns the count before this call. With a limit of 3, calls that see 0, 1 and 2
    // go on; one that sees 3 takes its count back and raises. Every exit below must subtract
    // exactly once.
    if (depth.fetch_add(1) >= ND_MAX_RECURSION_DEPTH) {
        depth.fetch_sub(1);
        return raise_nd_depth_exceeded();
    }
    std::optional<int64_t> key;
    // An unhashable value gives no key, and the call then runs without lookup or store.
    if (handle.memoize) key = nd_memo_key(value);
    if (key) {
        auto hit = handle.memo->find(*key, value);
        // Leaves on an error as well as on a found result; only an empty Ref, a miss, goes on to
        // the lambda.
        if (!hit || *hit) {
            depth.fetch_sub(1);
            return hit;
        }
    }
    PyObject* args[] = {value, object_of(handle)};
    py::Ref result = py::Ref::steal(PyObject_Vectorcall(handle.lambda.get(), args, 2, nullptr));
    // Counted out before the result is examined, so a raising lambda does not use up depth for
    // good.
    depth.fetch_sub(1);
    if (!result) return py::error_already_set();
    // Storing compares values in Python and can raise; that error then replaces the computed
    // result.
    if (key) MORVEL_TRY(handle.memo->store(*key, value, result.clone()));
    return result;
}

py::PyResult<py::Ref> parallel_call_decl(const NDParallelDecl& decl, PyObject* seed) {
    if (!decl.lambda) return py::raise(PyExc_RuntimeError, "NDParallelDecl has no lambda left");
    // Nothing carries over from one declaration call to the next, because memo and counter are new
    // each time.
    py::Ref handle = py::make_instance<NDParallelRecur>(NDParallelRecur{
        decl.lambda.clone(), std::make_shared<LockedNdMemo>(), std::make_shared<std::atomic<uint64_t>>(0),
        decl.memoize});
    if (!handle) return py::error_already_set();
    PyObject* args[] = {seed, handle.get()};
    // The seed goes straight to the lambda, so it is neither counted nor memoized: for seed 5 that
    // recurs on 4, the call for 4 is the first to raise the counter.
    return py::Ref::steal(PyObject_Vectorcall(decl.lambda.get(), args, 2, nullptr));
}

std::string parallel_recur_repr(const NDParallelRecur&) { return "NDParallelRecur(~~)"; }
std::string parallel_decl_repr(const NDParallelDecl&) { return "NDParallelDecl(~~)"; }

}  // namespace

// The memo is shared by every handle of one declaration call and owned by none of them alone,
// so the collector is not shown its entries.
int NDParallelRecur::traverse(visitproc visit, void* arg) const {
    Py_VISIT(lambda.get());
    return 0;
}

// Breaks a cycle through the lambda. A handle called after this raises RuntimeError instead of
// calling a null pointer.
void NDParallelRecur::clear_references() { lambda.reset(); }

const py::ClassSpec& python_class(py::Tag<NDParallelRecur>) {
    static constexpr py::Slot slots[] = {
        py::slot_call<&parallel_call_recur>("__call__($self, value)"),
        py::slot_repr<&parallel_recur_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "NDParallelRecur",
        .module = "morvel._zolt",
        .doc = "Thread-safe recur handle for parallel ND recursion.\n\nSame as NDVmRecur, but its memoization "
               "cache is guarded by a lock and its\ndepth guard is an atomic counter, both shared by every handle "
               "of one\ndeclaration call, so that worker threads can call it at the same time.",
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<NDParallelDecl>) {
    static constexpr py::Slot slots[] = {
        py::slot_call<&parallel_call_decl>("__call__($self, seed)"),
        py::slot_repr<&parallel_decl_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "NDParallelDecl",
        .module = "morvel._zolt",
        .doc = "Thread-safe ND declaration wrapper for parallel broadcast.\n\nSame semantics as NDVmDecl, but "
               "its NDParallelRecur handle uses a\nlock-guarded memo and an atomic depth counter, so that worker "
               "threads\ncan each hold a reference.",
        .slots = slots,
    };
    return spec;
}

py::Ref make_nd_parallel_decl(PyObject* lambda, bool memoize) {
    return py::make_instance<NDParallelDecl>(NDParallelDecl{py::Ref::borrow(lambda), memoize});
}

}  // namespace morvel::nd
