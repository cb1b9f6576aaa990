// The operator, comparison, membership and hash slots of MorvelStruct, which call the struct
// type's operator methods (op_add, op_eq, op_hash, ...) with the proxy first. The class of
// proxies appends these rows to its own slots when its type object is made.
#pragma once

#include "python/class_spec.h"

#include <span>

namespace morvel::types {

// Slot rows for Py_nb_*, Py_tp_richcompare, Py_sq_contains and Py_tp_hash; none of them may
// repeat a slot of the proxy's own (getattro, setattro, repr, str, traverse, clear).
std::span<const py::Slot> struct_proxy_operator_slots();

}  // namespace morvel::types
