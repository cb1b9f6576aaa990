#include "host/nd_support.h"

#include "objects/nd/nd_depth.h"
#include "objects/nd/nd_map.h"
#include "objects/nd/nd_vm_decl.h"
#include "python/errors.h"

#include <cstdint>

namespace morvel::hosts {

using vm::VMError;

namespace {
thread_local uint64_t t_nd_recursions = 0;
}  // namespace

Result<NdRecursionCount, VMError> NdRecursionCount::enter() {
    if (t_nd_recursions >= nd::ND_MAX_RECURSION_DEPTH) return err(VMError::runtime_error(nd::kNdDepthExceededMessage));
    return NdRecursionCount();
}

NdRecursionCount::NdRecursionCount() { ++t_nd_recursions; }

NdRecursionCount::~NdRecursionCount() {
    if (counted_) --t_nd_recursions;
}

uint64_t NdRecursionCount::in_progress() { return t_nd_recursions; }

std::string nd_failure_text() {
    py::Ref raised = py::Ref::steal(PyErr_GetRaisedException());
    if (!raised || Py_TYPE(raised.get()) != reinterpret_cast<PyTypeObject*>(PyExc_RuntimeError))
        return py::error_text(raised.get());
    std::string message = py::error_parts(raised.get()).message;
    // A handle refuses the call past its depth limit with a RecursionError when called through
    // Python and with this RuntimeError when the VM runs its calls inline: one text for both.
    if (message == nd::kNdDepthExceededMessage) return std::string("RecursionError: ") + message;
    return message;
}

VMError nd_call_failure() {
    if (PyErr_ExceptionMatches(PyExc_SystemExit) || PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
        return vm::py_err_to_vm_error();
    return VMError::runtime_error(nd_failure_text());
}

Result<py::Ref, VMError> nd_recursion_once(PyObject* seed, PyObject* lambda, bool memoize) {
    MORVEL_TRY_ASSIGN(NdRecursionCount counted, NdRecursionCount::enter());
    (void)counted;
    py::Ref declaration = nd::make_nd_vm_decl(lambda, memoize);
    if (!declaration) return err(nd_call_failure());
    // The lambda gets a fresh handle at once, so the whole recursion shares one memo and one
    // depth guard.
    py::Ref result = py::Ref::steal(PyObject_CallOneArg(declaration.get(), seed));
    nd::clear_nd_depth_exceeded();
    if (!result) return err(nd_call_failure());
    return result;
}

Result<py::Ref, VMError> nd_map_once(PyObject* data, PyObject* func) {
    auto mapped = nd::nd_map_apply(data, func);
    if (!mapped) return err(nd_call_failure());
    return std::move(*mapped);
}

Result<py::Ref, VMError> nd_batch_container(py::Ref list, bool as_tuple) {
    if (!as_tuple) return list;
    py::Ref tuple = py::Ref::steal(PyList_AsTuple(list.get()));
    if (!tuple) return err(vm::py_err_to_vm_error());
    return tuple;
}

}  // namespace morvel::hosts
