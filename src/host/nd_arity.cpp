/*
 * Finds how many parameters a callable takes and turns a known mismatch into a type error. The
 * count comes from the function's own code, or else from probing two Python attributes in turn.
 */
#include "host/nd_arity.h"

#include "host/vm_function.h"
#include "python/ref.h"

#include <optional>
#include <string>

namespace morvel::hosts {
namespace {

// The probes' failures mean "no count": nothing is checked then.
std::optional<uint64_t> parameter_count(PyObject* func) {
    if (auto* function = py::as_instance<VMFunction>(func)) {
        if (function->value().code) return function->value().code->nargs();
        // A VMFunction without code ends the search here, with no attribute probed.
        return std::nullopt;
    }
    if (py::Ref params = py::Ref::steal(PyObject_GetAttrString(func, "params"))) {
        const Py_ssize_t length = PyObject_Length(params.get());
        if (length >= 0) return static_cast<uint64_t>(length);
    }
    // A failed lookup or length leaves an exception set, which the PyErr_Occurred test below would
    // mistake for a failed conversion.
    PyErr_Clear();
    if (py::Ref code = py::Ref::steal(PyObject_GetAttrString(func, "vm_code"))) {
        if (py::Ref nargs = py::Ref::steal(PyObject_GetAttrString(code.get(), "nargs"))) {
            if (PyLong_Check(nargs.get())) {
                const unsigned long long count = PyLong_AsUnsignedLongLong(nargs.get());
                if (!PyErr_Occurred()) return static_cast<uint64_t>(count);
            }
        }
    }
    PyErr_Clear();
    return std::nullopt;
}

}  // namespace

Result<void, vm::VMError> check_nd_arity(PyObject* func, uint64_t expected, std::string_view op) {
    const std::optional<uint64_t> count = parameter_count(func);
    if (!count || *count == expected) return {};
    std::string message(op);
    message += " expects a function with ";
    message += std::to_string(expected);
    message += " parameters";
    // For `~~` with 2 expected and 1 found: "~~ expects a function with 2 parameters (value,
    // recur), got 1".
    if (op == "~~") message += " (value, recur)";
    message += ", got ";
    message += std::to_string(*count);
    return err(vm::VMError::type_error(std::move(message)));
}

}  // namespace morvel::hosts
