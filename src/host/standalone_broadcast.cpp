// The standalone host's broadcast: which routine serves a request, decided in process. A callable
// is mapped or filters; a boolean mask selects; an operator symbol with an operand first tries the
// numeric fast path, then the operator itself; a symbol alone is a unary operator. Errors keep
// their Python kind (a division by zero is a ZeroDivisionError the program can catch).
#include "host/current_host.h"
#include "host/standalone_host.h"
#include "objects/broadcast/broadcast.h"
#include "objects/broadcast/numeric_fast_paths.h"
#include "runtime/python_values.h"

#include <string>
#include <string_view>

namespace morvel::hosts {

using broadcast::ElementFunction;
using vm::VMError;

namespace {

Result<PyObject*, VMError> answer(py::PyResult<py::Ref>& result) {
    if (!result) return err(vm::take_python_error());
    return result->release();
}

Result<PyObject*, VMError> answer(py::PyResult<py::Ref>&& result) { return answer(result); }

Result<PyObject*, VMError> apply(PyObject* target, const ElementFunction& function, bool is_filter) {
    if (is_filter) return answer(broadcast::broadcast_filter(target, function));
    return answer(broadcast::broadcast_map(target, function));
}

VMError unsupported(PyObject* op) {
    return VMError::runtime_error("Unsupported broadcast operation in standalone mode: " + vm::python_str_or_empty(op));
}

bool is_mask(PyObject* op) {
    auto mask = broadcast::is_bool_mask(op);
    if (!mask) {
        PyErr_Clear();
        return false;
    }
    return *mask;
}

Result<PyObject*, VMError> symbol_broadcast(PyObject* target, PyObject* op, PyObject* operand, bool is_filter) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(op, &size);
    if (text == nullptr) return err(vm::take_python_error());
    const std::string_view symbol(text, static_cast<size_t>(size));
    if (operand != nullptr) {
        auto fast = is_filter ? broadcast::broadcast_simd_filter(target, symbol, operand)
                              : broadcast::broadcast_simd_map(target, symbol, operand);
        if (fast) return answer(*fast);
        if (const auto binary = broadcast::binary_symbol(symbol))
            return answer(broadcast::broadcast_operator(target, *binary, operand, is_filter));
        if (symbol == "and") return apply(target, ElementFunction::logical_and(operand), is_filter);
        if (symbol == "or") return apply(target, ElementFunction::logical_or(operand), is_filter);
        // Other one-character symbols, "abs" and "not" are unary: the operand is ignored.
        if (symbol.size() != 1 && symbol != "abs" && symbol != "not") return err(unsupported(op));
    }
    if (const auto unary = broadcast::unary_symbol(symbol)) return apply(target, ElementFunction::unary(*unary), is_filter);
    return err(unsupported(op));
}

}  // namespace

Result<PyObject*, VMError> VMHost::broadcast(PyObject* target, PyObject* op, PyObject* operand, bool is_filter) {
    // Functions called back during the broadcast see this host's globals; the previous current
    // host comes back on every way out.
    const CurrentHostScope current(globals_);
    const bool callable = PyCallable_Check(op) != 0;
    if (is_filter) {
        if (callable) return answer(broadcast::broadcast_filter(target, ElementFunction::call(op)));
        if (is_mask(op)) return answer(broadcast::broadcast_mask_select(target, op));
    }
    if (operand == nullptr && !callable) {
        if (is_mask(op)) return answer(broadcast::broadcast_mask_select(target, op));
        if (PyList_Check(op) || PyTuple_Check(op))
            return err(VMError::type_error(std::string("Mask must be a list or tuple of booleans, got ") +
                                           vm::python_type_name(op) + " with non-boolean elements"));
    }
    if (callable) return answer(broadcast::broadcast_map(target, ElementFunction::call(op)));
    if (!PyUnicode_Check(op)) return err(unsupported(op));
    return symbol_broadcast(target, op, operand, is_filter);
}

}  // namespace morvel::hosts
