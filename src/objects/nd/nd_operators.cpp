/*
 * Evaluates the map and recursion operators on Python values, refusing functions whose known
 * parameter count is wrong. Each operator checks the count first, then hands over to nd_map_apply
 * or to the context's scheduler, so a refused function neither runs nor causes a scheduler to be
 * made. Failures travel as a pending Python exception plus an error result.
 */
#include "objects/nd/nd_operators.h"

#include <optional>
#include <string>

#include "objects/nd/nd_declaration.h"
#include "objects/nd/nd_map.h"
#include "objects/nd/nd_scheduler.h"
#include "runtime/python_values.h"

namespace morvel::nd {

namespace {

// The parameter count, or none when it cannot be read (that failure is dropped).
std::optional<uint64_t> parameter_count(PyObject* func) {
    vm::CompiledFunctionParts parts;
    // The hook may be null, in which case the count is read through Python attributes.
    auto compiled_parts = vm::function_word_forms().compiled_parts;
    if (compiled_parts != nullptr && compiled_parts(func, parts) && parts.code) return parts.code->nargs();
    if (py::Ref params = py::Ref::steal(PyObject_GetAttrString(func, "params"))) {
        const Py_ssize_t length = PyObject_Length(params.get());
        // Once `params` exists it settles the matter: if it has no length the count is unknown,
        // and `vm_code` is not tried.
        if (length >= 0) return static_cast<uint64_t>(length);
        PyErr_Clear();
        return std::nullopt;
    }
    PyErr_Clear();
    py::Ref code = py::Ref::steal(PyObject_GetAttrString(func, "vm_code"));
    py::Ref nargs = code ? py::Ref::steal(PyObject_GetAttrString(code.get(), "nargs")) : py::Ref();
    if (nargs && PyLong_Check(nargs.get())) {
        const unsigned long long count = PyLong_AsUnsignedLongLong(nargs.get());
        // A negative or too large nargs leaves an exception pending, so it falls through and
        // counts as unknown.
        if (!PyErr_Occurred()) return static_cast<uint64_t>(count);
    }
    // Clears what a failed attribute lookup or conversion left behind; the caller takes an empty
    // count as permission to go on and must not inherit an exception.
    PyErr_Clear();
    return std::nullopt;
}

}  // namespace

py::PyResult<void> check_nd_parameter_count(PyObject* func, uint64_t expected, std::string_view label,
                                            std::string_view parameter_text) {
    const std::optional<uint64_t> count = parameter_count(func);
    if (!count || *count == expected) return {};
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.exc"));
    if (!module) return py::error_already_set();
    py::Ref error_class = py::Ref::steal(PyObject_GetAttrString(module.get(), "MorvelTypeError"));
    if (!error_class) return py::error_already_set();
    // With two parameters given to the map this reads "~> expects a function with 1 parameters
    // (value), got 2".
    const std::string message = std::string(label) + " expects a function with " + std::to_string(expected) +
                                " parameters " + std::string(parameter_text) + ", got " + std::to_string(*count);
    PyErr_SetString(error_class.get(), message.c_str());
    return py::error_already_set();
}

py::PyResult<py::Ref> nd_map_checked(PyObject* data, PyObject* func) {
    MORVEL_TRY(check_nd_parameter_count(func, 1, "~>", "(value)"));
    return nd_map_apply(data, func);
}

py::PyResult<py::Ref> nd_recursion_core(PyObject* context, PyObject* seed, PyObject* nd_lambda) {
    MORVEL_TRY(check_nd_parameter_count(nd_lambda, 2, "~~", "(value, recur)"));
    MORVEL_TRY_ASSIGN(py::Ref scheduler, nd_context_scheduler(context));
    return nd_run_on_scheduler(scheduler.get(), seed, nd_lambda);
}

py::PyResult<std::vector<py::Ref>> nd_recursion_each(PyObject* context, const std::vector<py::Ref>& seeds,
                                                     PyObject* nd_lambda) {
    // Checked once for the batch, so a wrong function is refused even when there are no seeds.
    MORVEL_TRY(check_nd_parameter_count(nd_lambda, 2, "~~", "(value, recur)"));
    MORVEL_TRY_ASSIGN(py::Ref scheduler, nd_context_scheduler(context));
    // Only the engine's own scheduler: a subclass may run its modes its own way.
    if (const NDScheduler* exact = exact_scheduler(scheduler.get()); exact != nullptr && exact->mode == "process")
        return nd_execute_process_batch(*exact, seeds, nd_lambda);
    std::vector<py::Ref> results;
    results.reserve(seeds.size());
    // Seeds run one after another here; the first error ends the loop and drops the results
    // gathered so far.
    for (const py::Ref& seed : seeds) {
        MORVEL_TRY_ASSIGN(py::Ref result, nd_run_on_scheduler(scheduler.get(), seed.get(), nd_lambda));
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace morvel::nd
