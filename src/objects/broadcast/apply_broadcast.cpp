/*
 * Turns the operator of a broadcast into a call of one broadcast routine. apply_broadcast splits
 * on is_filter, and each side tries its readings of the operator in a fixed order where the first
 * match wins, so moving a test changes what an expression means. Text is read as a symbol, while
 * other values that are not callable may go through the environment's evaluate and are then tested
 * as a function or a mask. Only the map side looks names up in the globals, registers pure
 * functions and knows the ND operators.
 */
#include "objects/broadcast/apply_broadcast.h"

#include "objects/broadcast/broadcast.h"
#include "objects/broadcast/numeric_fast_paths.h"

#include <string>
#include <string_view>

namespace morvel::broadcast {

namespace {

py::PyResult<py::Ref> evaluated(const BroadcastEnvironment& environment, PyObject* op) {
    if (environment.evaluate == nullptr) return py::Ref::borrow(op);
    return environment.evaluate(environment.state, op);
}

// Str() of the shown object can itself fail, and then that exception is reported instead of the
// intended one. The UTF-8 pointer belongs to `text`, which must stay alive until the message is
// joined.
py::Raised raise_with_text(PyObject* type, std::string_view format_before, PyObject* shown,
                           std::string_view after = {}) {
    py::Ref text = py::Ref::steal(PyObject_Str(shown));
    if (!text) return py::error_already_set();
    const char* utf8 = PyUnicode_AsUTF8(text.get());
    if (utf8 == nullptr) return py::error_already_set();
    return py::raise(type, py::concat({format_before, utf8, after}));
}

py::Raised raise_with_symbol(PyObject* type, std::string_view before, std::string_view symbol,
                             std::string_view after = {}) {
    return py::raise(type, py::concat({before, symbol, after}));
}

// Registers before mapping, so the function is noted even if the map then fails.
py::PyResult<py::Ref> map_registered(const BroadcastEnvironment& environment, PyObject* target, PyObject* function) {
    register_pure_function(function, environment.context);
    return broadcast_map(target, function);
}

py::PyResult<py::Ref> filter_by_symbol(PyObject* target, std::string_view symbol, PyObject* operand) {
    // Without an operand, `-` and `+` are the unary operators the syntax `xs.[if -]` names.
    const auto unary = unary_symbol(symbol);
    // Binary comes first because a symbol can be in both tables. With operand 3, `-` keeps the
    // elements whose difference is true: [3, 4] gives 0 and 1, so [4] remains. Without an operand
    // the same symbol tests the negated element.
    if (const auto binary = binary_symbol(symbol)) {
        if (operand == nullptr) {
            if (unary) return broadcast_filter(target, ElementFunction::unary(*unary));
            return raise_with_symbol(PyExc_ValueError, "Filter operator '", symbol, "' requires an operand");
        }
        // A list or tuple operand is compared element by element, as a map combines it.
        return broadcast_operator(target, *binary, operand, true);
    }
    if (unary) return broadcast_filter(target, ElementFunction::unary(*unary));
    // The operand is handed over as one value here, so a list is not paired with the elements as
    // it is for a binary symbol.
    if (symbol == "or" || symbol == "and") {
        if (operand == nullptr)
            return raise_with_symbol(PyExc_ValueError, "Filter operator '", symbol, "' requires an operand");
        return broadcast_filter(target, symbol == "or" ? ElementFunction::logical_or(operand)
                                                       : ElementFunction::logical_and(operand));
    }
    return raise_with_symbol(PyExc_ValueError, "Unknown filter operator: ", symbol);
}

py::PyResult<py::Ref> filter(const BroadcastEnvironment& environment, PyObject* target, PyObject* op,
                             PyObject* operand) {
    const bool is_text = PyUnicode_Check(op);
    std::string_view symbol;
    if (is_text) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(op, &size);
        // Text that is no UTF-8 is tried as the empty symbol, which no table has.
        if (utf8 == nullptr) PyErr_Clear();
        else symbol = std::string_view(utf8, static_cast<size_t>(size));
    }
    if (is_text && operand != nullptr) {
        // An empty answer means the fast path declined, and the general route below takes over.
        if (auto fast = broadcast_simd_filter(target, symbol, operand)) return std::move(*fast);
    }
    // Callability is tested before text, so an instance of a str subclass with `__call__` acts as
    // a function, not as a symbol.
    if (PyCallable_Check(op)) return broadcast_filter(target, op);
    if (is_text) return filter_by_symbol(target, symbol, operand);
    // Only an operator that is neither callable nor text gets here, so the node is evaluated once,
    // and its value must be a function or a mask.
    MORVEL_TRY_ASSIGN(py::Ref condition, evaluated(environment, op));
    if (PyCallable_Check(condition.get())) return broadcast_filter(target, condition.get());
    // `xs.[if mask]` selects as `xs.[mask]` does.
    MORVEL_TRY_ASSIGN(bool is_mask, is_bool_mask(condition.get()));
    if (is_mask) return broadcast_mask_select(target, condition.get());
    return raise_with_text(PyExc_TypeError, "Invalid filter condition: ", op);
}

py::PyResult<py::Ref> map_by_symbol(const BroadcastEnvironment& environment, PyObject* target, std::string_view symbol,
                                    PyObject* op, PyObject* operand) {
    // Settled before the globals are searched, so a global stored under either symbol cannot
    // replace an ND operator.
    if (symbol == "~~" || symbol == "~>") {
        const bool recursion = symbol == "~~";
        if (operand == nullptr)
            return py::raise(PyExc_ValueError, recursion ? "ND operator '~~' requires an operand (lambda or function)"
                                                         : "ND operator '~>' requires an operand (function)");
        if (environment.nd_items == nullptr) return py::raise(PyExc_RuntimeError, "ND broadcasts are not supported yet");
        return environment.nd_items(environment.state, recursion, target, operand);
    }
    // A callable global wins over a built-in operator of the same text, and the operand then plays
    // no part. A global that is not callable is passed over.
    if (environment.globals != nullptr && PyDict_Check(environment.globals)) {
        PyObject* found = PyDict_GetItemWithError(environment.globals, op);
        // A failed lookup counts as a missing name; leaving the exception set would disturb the
        // Python calls that follow.
        if (found == nullptr) PyErr_Clear();
        if (found != nullptr && PyCallable_Check(found)) {
            // The dict lends its reference, and the mapped function may rebind its own global
            // name, so a reference is held for the whole map.
            py::Ref function = py::Ref::borrow(found);
            return map_registered(environment, target, function.get());
        }
    }
    if (operand != nullptr) {
        if (auto fast = broadcast_simd_map(target, symbol, operand)) return std::move(*fast);
    }
    // On [1, 2], `-` with operand 1 gives [0, 1], and without one it gives [-1, -2]. A symbol that
    // is only unary ignores an operand.
    const auto unary = unary_symbol(symbol);
    if (const auto binary = binary_symbol(symbol)) {
        if (operand != nullptr) return broadcast_operator(target, *binary, operand, false);
        // `xs.[-]` and `xs.[+]`: the unary operators of those symbols.
        if (!unary) return raise_with_symbol(PyExc_ValueError, "Binary operator '", symbol, "' requires an operand");
    }
    if (unary) return broadcast_map(target, ElementFunction::unary(*unary));
    if (symbol == "and" || symbol == "or") {
        if (operand == nullptr) return raise_with_symbol(PyExc_ValueError, "Operator '", symbol, "' requires an operand");
        return broadcast_map(target, symbol == "and" ? ElementFunction::logical_and(operand)
                                                     : ElementFunction::logical_or(operand));
    }
    return raise_with_symbol(PyExc_ValueError, "Unknown broadcast operator: ", symbol);
}

py::PyResult<py::Ref> map(const BroadcastEnvironment& environment, PyObject* target, PyObject* op, PyObject* operand) {
    const bool is_text = PyUnicode_Check(op);
    const bool callable = PyCallable_Check(op) != 0;
    // A mask is considered only when there is no operand. On target [7, 8], [True, False] selects
    // [7], whereas [1, 0] raises TypeError because its elements are ints. An empty list counts as
    // a mask and so fits only an empty target.
    if (operand == nullptr && !is_text && !callable) {
        py::Ref candidate;
        // A list or tuple is taken as it stands and never sent to evaluate, which is for nodes.
        if (PyList_Check(op) || PyTuple_Check(op)) {
            candidate = py::Ref::borrow(op);
        } else {
            MORVEL_TRY_ASSIGN(candidate, evaluated(environment, op));
        }
        MORVEL_TRY_ASSIGN(bool is_mask, is_bool_mask(candidate.get()));
        if (is_mask) return broadcast_mask_select(target, candidate.get());
        if (PyList_Check(candidate.get()) || PyTuple_Check(candidate.get()))
            return py::raise_format(PyExc_TypeError, "Mask must be a list or tuple of booleans, got %s with non-boolean elements",
                                    Py_TYPE(candidate.get())->tp_name);
    }
    if (callable) return map_registered(environment, target, op);
    if (is_text) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(op, &size);
        // Stricter than the filter side: text that cannot be encoded, such as a lone surrogate,
        // raises here instead of being tried as an empty symbol.
        if (utf8 == nullptr) return py::error_already_set();
        return map_by_symbol(environment, target, std::string_view(utf8, static_cast<size_t>(size)), op, operand);
    }
    MORVEL_TRY_ASSIGN(py::Ref function, evaluated(environment, op));
    if (PyCallable_Check(function.get())) return map_registered(environment, target, function.get());
    return raise_with_text(PyExc_TypeError, "Invalid broadcast operator: ", op);
}

}  // namespace

py::PyResult<py::Ref> apply_broadcast(const BroadcastEnvironment& environment, PyObject* target, PyObject* op,
                                      PyObject* operand, bool is_filter) {
    return is_filter ? filter(environment, target, op, operand) : map(environment, target, op, operand);
}

}  // namespace morvel::broadcast
