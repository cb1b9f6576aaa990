// Equality (== !=) and ordering (< <= > >=). Numbers compare natively with exact integer
// semantics, two struct instances of one type compare field by field, and everything else is
// Python's: its rich comparison for == and !=, the host's `binary_op` for the orderings. A
// struct's operator methods are the dispatch's step, taken before these (only when the left
// operand is a struct).
//
// Operands are only read. The native equality rules are values_equal_numeric
// (values/value_equality.h).
#pragma once

#include "base/result.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <cstdint>
#include <optional>

namespace morvel::vm::ops {

enum class OrderingOp : uint8_t { Lt, Le, Gt, Ge };

// The language's ==: the native rules, else Python's == and the truth of its answer.
Result<bool, VMError> value_equal(values::Value a, values::Value b);

// The Eq and Ne instructions once no operator method was found: two structs compare by type
// and fields (in the thread's current StructRegistry), anything else by value_equal (Ne: the
// native rules, else Python's !=). The result is a bool word.
Result<values::Value, VMError> equal(values::Value a, values::Value b);
Result<values::Value, VMError> not_equal(values::Value a, values::Value b);

// Ints and big ints exactly, ints and floats as floats (IEEE: NaN orders with nothing); absent
// for every other pair, a big int against a float included.
std::optional<bool> numeric_ordering(OrderingOp op, values::Value a, values::Value b);

// The numeric rules, else the host's binary_op (whatever Python answers is the result).
Result<values::Value, VMError> ordering(Host& host, OrderingOp op, values::Value a, values::Value b);

}  // namespace morvel::vm::ops
