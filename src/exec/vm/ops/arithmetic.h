// The arithmetic operators + - * / // % ** and unary - and +. Numbers (int, big int, float,
// complex) are computed here; every other pair goes to the host's `binary_op` (Python's
// operator of the same name). A struct's operator methods are the dispatch's step, taken
// before these when an operand is a struct (a struct is never a number, so the order changes
// nothing).
//
// Operands are only read; a result word is owned by the caller. Integer results are
// normalised (a big integer never holds a value of the 47-bit range) and float results whose
// bits would read as a tagged word are stored as the canonical NaN.
#pragma once

#include "base/result.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <cstdint>
#include <optional>

namespace morvel::vm::ops {

// In the order of the host's `binary_op` indexes 0-6.
enum class ArithmeticOp : uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };

// The numeric rules alone: absent when the pair is not one they cover (a non-number, a big
// integer with a float under // and %, anything with a complex under // and %).
Result<std::optional<values::Value>, VMError> numeric_arithmetic(ArithmeticOp op, values::Value a, values::Value b);

// The numeric rules, else the host's binary_op.
Result<values::Value, VMError> arithmetic(Host& host, ArithmeticOp op, values::Value a, values::Value b);

// Unary minus: numbers here, anything else through its Python `__neg__` method (so -nil is
// Python's AttributeError).
Result<values::Value, VMError> negate(values::Value v);

// Unary plus leaves every value but a struct as it is; a struct that reaches this point has no
// `op_pos` and is refused with "bad operand type for unary +: struct".
Result<void, VMError> check_unary_plus(values::Value v);

}  // namespace morvel::vm::ops
