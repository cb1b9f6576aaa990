/*
 * Starts a standalone ND recursion from a Python call. Each call pairs the stored lambda with a
 * new handle, and the lambda recurses by calling that handle, so results memoized in one call do
 * not carry over to the next.
 */
#include "objects/nd/nd_vm_decl.h"

#include "objects/nd/nd_depth.h"
#include "objects/nd/nd_vm_recur.h"

#include <string>

namespace morvel::nd {

namespace {

py::PyResult<py::Ref> vm_decl_call(const NDVmDecl& decl, PyObject* seed) {
    // The lambda is empty once clear_references has run, as the garbage collector may do while the
    // object is still reachable from a finalizer.
    if (!decl.lambda) return py::raise(PyExc_RuntimeError, "NDVmDecl has no lambda left");
    py::Ref handle = make_nd_vm_recur(decl.lambda.get(), decl.memoize);
    if (!handle) return py::error_already_set();
    PyObject* args[] = {seed, handle.get()};
    py::Ref result = py::Ref::steal(PyObject_Vectorcall(decl.lambda.get(), args, 2, nullptr));
    // Comes before the result check so that a failed call, too, leaves no flag behind for the next
    // recursion on this thread.
    clear_nd_depth_exceeded();
    if (!result) return py::error_already_set();
    return result;
}

std::string vm_decl_repr(const NDVmDecl&) { return "NDVmDecl(~~)"; }

}  // namespace

const py::ClassSpec& python_class(py::Tag<NDVmDecl>) {
    static constexpr py::Slot slots[] = {
        py::slot_call<&vm_decl_call>("__call__($self, seed)"),
        py::slot_repr<&vm_decl_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "NDVmDecl",
        .module = "morvel._zolt",
        .doc = "Standalone ND declaration wrapper.\n\nCreated by the VM when encountering `f = ~~lambda` in "
               "standalone mode\n(no context available for NDDeclaration). Calling `f(seed)` invokes\n"
               "`lambda(seed, recur)` via an NDVmRecur handle.",
        .slots = slots,
    };
    return spec;
}

py::Ref make_nd_vm_decl(PyObject* lambda, bool memoize) {
    return py::make_instance<NDVmDecl>(NDVmDecl{py::Ref::borrow(lambda), memoize});
}

}  // namespace morvel::nd
