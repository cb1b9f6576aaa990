// An operator between each element and an operand. A list or tuple operand pairs its elements
// with the target's (a nested target pairs each row with the whole operand); any other operand
// is combined with every element through the deep map, or decides what a filter keeps.
#include "objects/broadcast/broadcast.h"
#include "objects/broadcast/broadcast_support.h"
#include "python/stack_guard.h"

namespace morvel::broadcast {

namespace {

bool is_sequence(PyObject* value) { return PyList_Check(value) || PyTuple_Check(value); }

// Calls itself for each row with the whole operand: [[1, 2], [3, 4]] plus [10, 20] gives [[11,
// 22], [13, 24]].
py::PyResult<py::Ref> pairwise(PyObject* target, BinarySymbol symbol, PyObject* operand, bool is_filter) {
    if (!is_sequence(target))
        return py::raise_format(PyExc_TypeError, "Cannot broadcast %s with %s", Py_TYPE(target)->tp_name,
                                Py_TYPE(operand)->tp_name);
    py::Ref result = py::Ref::steal(PyList_New(0));
    if (!result) return py::error_already_set();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(target);
    // The first element alone decides whether the target is nested. In [[1, 2], 3] the later 3 is
    // then treated as a row and raises TypeError. An empty target has no rows and matches only an
    // empty operand.
    if (size >= 1 && is_sequence(PySequence_Fast_GET_ITEM(target, 0))) {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(target); ++i) {
            py::Ref row = py::Ref::borrow(PySequence_Fast_GET_ITEM(target, i));
            if (!py::enter_native_level(" in a broadcast")) return py::error_already_set();
            auto combined = pairwise(row.get(), symbol, operand, is_filter);
            // Leaves the level before looking at the result, so a row that failed does not keep it
            // occupied.
            py::leave_native_level();
            if (!combined) return py::error_already_set();
            if (PyList_Append(result.get(), combined->get()) < 0) return py::error_already_set();
        }
        return as_container_of(target, std::move(result));
    }
    const Py_ssize_t operand_size = PySequence_Fast_GET_SIZE(operand);
    if (size != operand_size)
        return py::raise_format(PyExc_ValueError, "Broadcast size mismatch: %zd vs %zd", size, operand_size);
    // apply_binary can run Python code that shrinks either list, so both sizes are read again each
    // round, and both items are held by reference.
    for (Py_ssize_t i = 0; i < size && i < PySequence_Fast_GET_SIZE(target) && i < PySequence_Fast_GET_SIZE(operand);
         ++i) {
        py::Ref left = py::Ref::borrow(PySequence_Fast_GET_ITEM(target, i));
        py::Ref right = py::Ref::borrow(PySequence_Fast_GET_ITEM(operand, i));
        MORVEL_TRY_ASSIGN(py::Ref value, apply_binary(symbol, left.get(), right.get()));
        if (is_filter) {
            const int truth = PyObject_IsTrue(value.get());
            if (truth < 0) return py::error_already_set();
            if (truth == 0) continue;
            // A filter keeps the element, not the outcome of the operator: [5, 1] > [3, 3] keeps
            // 5.
            value = std::move(left);
        }
        if (PyList_Append(result.get(), value.get()) < 0) return py::error_already_set();
    }
    return as_container_of(target, std::move(result));
}

}  // namespace

py::PyResult<py::Ref> broadcast_operator(PyObject* target, BinarySymbol symbol, PyObject* operand, bool is_filter) {
    // A string is no sequence here and is combined whole with each element. For other operands a
    // map goes into nested lists, while a filter tests each top-level element, rows included.
    if (is_sequence(operand)) return pairwise(target, symbol, operand, is_filter);
    const ElementFunction bound = ElementFunction::binary(symbol, operand);
    return is_filter ? broadcast_filter(target, bound) : broadcast_map(target, bound);
}

}  // namespace morvel::broadcast
