#include "exec/vm/ops/op_errors.h"

namespace morvel::vm::ops {

VMError integer_too_large_error() { return VMError::memory_limit("integer result too large"); }

VMError repetition_too_large_error() { return VMError::memory_limit("repeated sequence too large"); }

}  // namespace morvel::vm::ops
