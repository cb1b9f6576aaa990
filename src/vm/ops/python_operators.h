// The operators that the numeric rules leave to Python: the host's `binary_op` (Python's
// `operator` functions add ... ge, here their C API equivalents) and its `contains`. Both
// operands go to Python in their Python forms and the result comes back as a word.
#pragma once

#include "support/result.h"
#include "values/value.h"
#include "vm/vm_error.h"

#include <cstdint>

namespace morvel::vm::ops {

// In the order of the host's `binary_op` indexes 0-10.
enum class PythonOperator : uint8_t { Add, Sub, Mul, TrueDiv, FloorDiv, Mod, Pow, Lt, Le, Gt, Ge };

// Python's a <op> b, the result converted back (an ordering answers whatever Python answers).
// A raised exception is mapped by py_err_to_vm_error. A repetition of a str, bytes, list or
// tuple whose result would pass kMaxRepetitionBytes fails with MemoryError first, since the
// allocation would succeed on paper and exhaust memory only when written.
Result<values::Value, VMError> python_binary_op(PythonOperator op, values::Value a, values::Value b);

// Python's `item in container` as a bool word. A raised exception becomes RuntimeError with its
// display text ("TypeError: argument of type 'int' is not iterable").
Result<values::Value, VMError> python_contains(values::Value item, values::Value container);

inline constexpr uint64_t kMaxRepetitionBytes = uint64_t{1} << 31;

}  // namespace morvel::vm::ops
