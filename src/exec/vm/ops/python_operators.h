// The operators the numeric rules leave to Python, as the hosts provide them: `binary_op`
// (Python's `operator` functions add ... ge, here their C API equivalents, which are the same
// functions without a call) and `contains`. Both operands go to Python in their Python forms
// and the result comes back as a word the caller owns. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <cstdint>

namespace morvel::vm::ops {

// Python's a <op> b, the result converted back (an ordering answers whatever Python answers).
// A raised exception is mapped by take_python_error. A repetition of a str, bytes, list or
// tuple whose result would pass kMaxRepetitionBytes fails with MemoryError first, since the
// allocation would succeed on paper and exhaust memory only when written.
Result<values::Value, VMError> python_binary_op(HostOperator op, values::Value a, values::Value b);

// Python's `item in container` as a bool word. A raised exception becomes RuntimeError with its
// display text ("TypeError: argument of type 'int' is not iterable").
Result<values::Value, VMError> python_contains(values::Value item, values::Value container);

inline constexpr uint64_t kMaxRepetitionBytes = uint64_t{1} << 31;

}  // namespace morvel::vm::ops
