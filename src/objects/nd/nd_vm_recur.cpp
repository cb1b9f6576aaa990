/*
 * Runs the recursive calls of a standalone ND lambda and builds the handle they go through. A call
 * passes the depth guard, then the memo, then enters the lambda with the same handle, so nested
 * calls share one memo and one depth count. Construction also records the lambda's compiled parts
 * when it has them; the call path here works without them.
 */
#include "objects/nd/nd_vm_recur.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "objects/nd/nd_depth.h"
#include "runtime/python_values.h"

namespace morvel::nd {

namespace {

py::PyResult<py::Ref> vm_recur_call(const NDVmRecur& handle, PyObject* value) {
    // Tested before the memo, so at the limit even a value with a stored result is refused. A call
    // entering at ND_MAX_RECURSION_DEPTH - 1 still runs, and one nested directly in it does not.
    if (handle.depth >= ND_MAX_RECURSION_DEPTH) return raise_nd_depth_exceeded();
    if (!handle.lambda) return py::raise(PyExc_RuntimeError, "NDVmRecur has no lambda left");
    std::optional<int64_t> key;
    if (handle.memoize) key = nd_memo_key(value);
    // Without a key the value bypasses the memo, both here and after the call.
    if (key) {
        auto hit = handle.memo.find(*key, value);
        if (!hit) return py::error_already_set();
        if (*hit) return std::move(*hit);
    }
    PyObject* args[] = {value, nd_vm_recur_object(handle)};
    ++handle.depth;
    py::Ref result = py::Ref::steal(PyObject_Vectorcall(handle.lambda.get(), args, 2, nullptr));
    // Must precede the error return: a raising lambda would otherwise leave the depth raised for
    // later calls of this handle.
    handle.leave();
    if (!result) return py::error_already_set();
    if (key) {
        auto stored = handle.memo.store(*key, value, result.clone());
        if (!stored) return py::error_already_set();
    }
    return result;
}

std::string vm_recur_repr(const NDVmRecur&) { return "NDVmRecur(~~)"; }

}  // namespace

int NDVmRecur::traverse(visitproc visit, void* arg) const {
    Py_VISIT(lambda.get());
    return memo.traverse(visit, arg);
}

void NDVmRecur::clear_references() {
    memo.clear();
    lambda.reset();
}

const py::ClassSpec& python_class(py::Tag<NDVmRecur>) {
    static constexpr py::Slot slots[] = {
        py::slot_call<&vm_recur_call>("__call__($self, value)"),
        py::slot_repr<&vm_recur_repr>(),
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
    // Function objects tell their compiled parts through the forms VMFunction installs.
    vm::CompiledFunctionParts parts;
    auto compiled_parts = vm::function_word_forms().compiled_parts;
    // When no form is installed or the lambda has no compiled parts, code stays empty and the
    // handle calls through Python.
    if (compiled_parts != nullptr && compiled_parts(lambda, parts)) {
        handle.code = std::move(parts.code);
        handle.closure = std::move(parts.closure);
        handle.table = std::move(parts.table);
        // Kept apart from the weak pointer, which cannot tell an expired table from one that was
        // never set: runs_on refuses the first and accepts the second.
        handle.table_bound = parts.table_bound;
    }
    return made;
}

PyObject* nd_vm_recur_object(const NDVmRecur& handle) noexcept {
    // The handle lives inside its Python object's memory.
    const auto* storage = reinterpret_cast<const unsigned char*>(&handle);
    // Valid just for a handle stored in a py::Instance; for one on the stack the subtraction would
    // give a meaningless address.
    return reinterpret_cast<PyObject*>(const_cast<unsigned char*>(storage) - offsetof(py::Instance<NDVmRecur>, storage));
}

py::Raised raise_nd_depth_exceeded() {
    set_nd_depth_exceeded();
    return py::raise(PyExc_RecursionError, kNdDepthExceededMessage);
}

}  // namespace morvel::nd
