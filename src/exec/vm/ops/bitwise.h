// The bitwise operators & | ^ ~ << >> on ints and big ints (two's complement, as GNU MP
// computes them), and logical `not`. There is no Python fallback: an operand pair that is not
// two integers is a TypeError, a negative shift count a ValueError, and a left shift whose
// result would outgrow the integer size limit a MemoryError; a right shift by any count past
// the operand's bits gives 0 or -1. A struct's operator methods are the dispatch's step, taken
// before these when an operand is a struct.
//
// Operands are only read; result words are owned by the caller and normalised.
#pragma once

#include "base/result.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <cstdint>

namespace morvel::vm::ops {

enum class BitwiseOp : uint8_t { And, Or, Xor, LShift, RShift };

Result<values::Value, VMError> bitwise(BitwiseOp op, values::Value a, values::Value b);

// ~v, or TypeError "bad operand type for unary ~".
Result<values::Value, VMError> bitwise_not(values::Value v);

// The negation of the value's truth, as a bool word; a Python object's truth test may raise,
// and its exception is the error.
Result<values::Value, VMError> logical_not(values::Value v);

}  // namespace morvel::vm::ops
