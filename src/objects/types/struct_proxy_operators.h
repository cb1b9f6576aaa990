// The operator, comparison, membership and hash slots of MorvelStruct, which call the struct
// type's operator methods (op_add, op_eq, op_hash, ...) with the proxy first, also when the proxy
// is the right operand. Without a method: NotImplemented for the two-operand operators (so Python
// raises its own TypeError), structural equality and a structural hash. Hashing marks the
// instance immutable, through every proxy of its slot.
//
// The caller holds the GIL; no proxy stays borrowed while a method runs, so methods may read and
// assign the proxy they are given.
#pragma once

#include "python/class_spec.h"

#include <Python.h>

#include <span>
#include <string_view>

namespace morvel::types {

// Slot rows for Py_nb_*, Py_tp_richcompare, Py_sq_contains and Py_tp_hash; none of them may
// repeat a slot of the proxy's own (getattro, setattro, repr, str, traverse, clear).
std::span<const py::Slot> struct_proxy_operator_slots();

// method(proxy, other) when the proxy's methods have `name`, else NotImplemented (a new
// reference); null with the method's exception. `proxy` must be a MorvelStruct (TypeError
// otherwise), as for the unary form.
PyObject* struct_op_call(PyObject* proxy, std::string_view name, PyObject* other);

// method(proxy), or TypeError "bad operand type for unary op: '{}'" without the method.
PyObject* struct_unary_op_call(PyObject* proxy, std::string_view name);

// Same type name and pairwise equal field values (Python's == and truth), field names aside:
// 1 or 0, -1 with an exception. Any object that is no proxy is unequal.
int struct_proxy_equal(PyObject* proxy, PyObject* other);

}  // namespace morvel::types
