#include "exec/vm/ops/op_errors.h"


#include <string>

namespace morvel::vm::ops {

VMError internal_error(std::string_view what) { return VMError::runtime_error("WeirdError: " + std::string(what)); }

VMError integer_too_large_error() { return VMError::memory_limit("integer result too large"); }

VMError repetition_too_large_error() { return VMError::memory_limit("repeated sequence too large"); }

}  // namespace morvel::vm::ops
