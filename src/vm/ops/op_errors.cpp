/*
 * Builds the VM errors that value operations return, from a pending Python exception, a table
 * fault or a fixed text.
 */
#include "vm/ops/op_errors.h"

#include "vm/python_values.h"
#include "vm/value_counts.h"

#include <string>

namespace morvel::vm::ops {

VMError value_layer_error(values::ValueFault fault) {
    // The fault carries no details; they are in the exception still pending on this thread.
    if (fault == values::ValueFault::PythonRaised) return take_python_error();
    return value_fault_error(fault);
}

VMError internal_error(std::string_view what) { return VMError::runtime_error("WeirdError: " + std::string(what)); }

VMError integer_too_large_error() { return VMError::memory_limit("integer result too large"); }

VMError repetition_too_large_error() { return VMError::memory_limit("repeated sequence too large"); }

}  // namespace morvel::vm::ops
