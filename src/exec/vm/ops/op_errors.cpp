#include "exec/vm/ops/op_errors.h"

#include <utility>

namespace morvel::vm::ops {

// A MemoryError record rather than the memory-limit variant: nothing here measured the memory
// limit, and an uncaught report must not send the user to the limit's setting.
VMError integer_too_large_error() {
    return VMError::user_exception(exceptions::make_exception_info(exceptions::ExceptionKind::MemoryError,
                                                                   "integer result too large"));
}

VMError repetition_too_large_error() {
    return VMError::user_exception(exceptions::make_exception_info(exceptions::ExceptionKind::MemoryError,
                                                                   "repeated sequence too large"));
}

VMError overflow_error(std::string message) {
    return VMError::user_exception(exceptions::ExceptionInfo{
        "OverflowError", std::move(message), {"OverflowError", "ArithmeticError", "Exception"}});
}

}  // namespace morvel::vm::ops
