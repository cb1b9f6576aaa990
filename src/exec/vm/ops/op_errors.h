// The errors the value operations build themselves: integer or repetition results too large to
// compute. Internal inconsistencies are VMError::internal_fault; faults of the value layer go
// through value_fault_error (runtime/value_counts.h).
#pragma once

#include "runtime/vm_error.h"

#include <string>
#include <string_view>

namespace morvel::vm::ops {

// A shift, power or product whose integer result would outgrow the big-integer size limit, and
// a repetition whose result would exceed the repetition size limit: MemoryError, since GNU MP
// and the allocator would otherwise abort the process or exhaust its memory.
VMError integer_too_large_error();
VMError repetition_too_large_error();

// A number with no value of the result's kind (an int beyond the double range, a float power
// beyond it): Python's OverflowError, an ArithmeticError for the script's `except`.
VMError overflow_error(std::string message);

}  // namespace morvel::vm::ops
