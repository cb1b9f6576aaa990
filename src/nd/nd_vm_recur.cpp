/*
 * Runs a lambda that can call itself through a handle it gets as second argument. A call checks
 * the depth limit, looks in the cache, runs the lambda and stores the result. The same handle is
 * passed on each time, so nested calls share one depth counter and one memo. make_nd_vm_recur
 * builds the handle and, for a hosts::VMFunction, copies its compiled parts too.
 */
#include "nd/nd_vm_recur.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "hosts/vm_function.h"
#include "nd/nd_depth.h"

namespace morvel::nd {

namespace {

py::PyResult<py::Ref> call(const NDVmRecur& handle, PyObject* value) {
    // Tested before the memo, so at the limit even a cached value is refused.
    if (handle.depth >= ND_MAX_RECURSION_DEPTH) return raise_nd_depth_exceeded();
    if (!handle.lambda) return py::raise(PyExc_RuntimeError, "NDVmRecur has no lambda left");
    std::optional<int64_t> key;
    if (handle.memoize) key = nd_memo_key(value);
    // Without a key, because memoizing is off or nd_memo_key gave none, both the lookup and the
    // store are skipped.
    if (key) {
        auto hit = handle.memo.find(*key);
        if (!hit) return py::error_already_set();
        if (*hit) return std::move(*hit);
    }
    PyObject* args[] = {value, nd_vm_recur_object(handle)};
    ++handle.depth;
    py::Ref result = py::Ref::steal(PyObject_Vectorcall(handle.lambda.get(), args, 2, nullptr));
    // Runs before the result is tested, so a lambda that raised also ends its level.
    handle.leave();
    if (!result) return py::error_already_set();
    if (key) {
        auto stored = handle.memo.store(*key, result.clone());
        if (!stored) return py::error_already_set();
    }
    return result;
}

std::string repr(const NDVmRecur&) { return "NDVmRecur(~~)"; }

}  // namespace

int NDVmRecur::traverse(visitproc visit, void* arg) const {
    Py_VISIT(lambda.get());
    return memo.traverse(visit, arg);
}

// With the lambda gone, a later call stops at the RuntimeError in call().
void NDVmRecur::clear_references() {
    memo.clear();
    lambda.reset();
}

const py::ClassSpec& python_class(py::Tag<NDVmRecur>) {
    static constexpr py::Slot slots[] = {
        py::slot_call<&call>("__call__($self, value)"),
        py::slot_repr<&repr>(),
    };
    static const py::ClassSpec spec{
        .name = "NDVmRecur",
        .module = "morvel._zolt",
        .doc = "Recur handle for standalone ND recursion.\n\nPassed as second arg to ND lambdas. Calling "
               "`recur(value)` re-invokes\nthe lambda with `(value, self)`. Includes memoization cache and "
               "depth guard.",
        .slots = slots,
        .unsendable = "_zolt::nd::vm_decl::NDVmRecur",
    };
    return spec;
}

PyTypeObject* nd_vm_recur_type_object() { return py::type_object<NDVmRecur>(); }

py::Ref make_nd_vm_recur(PyObject* lambda, bool memoize) {
    py::Ref made = py::make_instance<NDVmRecur>(py::Ref::borrow(lambda), memoize);
    if (!made) return made;
    NDVmRecur& handle = py::instance_of<NDVmRecur>(made.get())->value();
    if (auto* function = py::as_instance<hosts::VMFunction>(lambda)) {
        const hosts::VMFunction& compiled = function->value();
        handle.code = compiled.code;
        handle.closure = compiled.closure;
        // The table is bound only for a function with an index; table_bound records that.
        if (compiled.func_index) {
            handle.table = compiled.table;
            handle.table_bound = true;
        }
    }
    return made;
}

// Steps back from the handle to the object around it, so the handle must be one that make_instance
// placed there, not a copy. The pointer returned is borrowed.
PyObject* nd_vm_recur_object(const NDVmRecur& handle) noexcept {
    // The handle lives inside its Python object's memory.
    const auto* storage = reinterpret_cast<const unsigned char*>(&handle);
    return reinterpret_cast<PyObject*>(const_cast<unsigned char*>(storage) - offsetof(py::Instance<NDVmRecur>, storage));
}

py::Raised raise_nd_depth_exceeded() {
    set_nd_depth_exceeded();
    return py::raise(PyExc_RecursionError, kNdDepthExceededMessage);
}

}  // namespace morvel::nd
