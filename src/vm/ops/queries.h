// Membership (in, not in), identity (is, is not), truth and type names. Membership is Python's
// `in` (a struct container's `op_in` / `op_not_in` is the dispatch's step, taken before);
// identity, truth and type names are decided here, Python being asked only to classify Python
// objects and to test their truth.
//
// Operands are only read; result words are owned by the caller.
#pragma once

#include "support/result.h"
#include "values/value.h"
#include "vm/vm_error.h"

namespace morvel::vm::ops {

// `item in container` and its negation, as bool words.
Result<values::Value, VMError> contains(values::Value item, values::Value container);
Result<values::Value, VMError> not_contains(values::Value item, values::Value container);

// The same word, or two handles of one Python object.
Result<bool, VMError> identical(values::Value a, values::Value b);

// The value's truth as a bool word, by the same rule as `not` and the conditional jumps: a
// Python object by Python's truth test, whose exception is the error.
Result<values::Value, VMError> to_bool(values::Value v);

// The value's type name as a Python str word: "int", "bool", "float", "nil", "object"
// (complex), "function", an enum's or struct's own name, "symbol", and for Python objects
// "string", "list", "tuple", "dict", "set", ..., the lower-cased qualified name of any other
// type.
Result<values::Value, VMError> type_of(values::Value v);

}  // namespace morvel::vm::ops
