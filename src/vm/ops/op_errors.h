// The errors the value operations build from failures below them: a raised Python exception
// mapped to the VMError of the same kind, a fault of the value tables, and an integer result
// too large to compute.
#pragma once

#include "values/value_fault.h"
#include "vm/vm_error.h"

#include <string>

namespace morvel::vm::ops {

// Takes the pending Python exception (the caller saw a C API failure) and returns the VMError
// of its kind: SystemExit gives Exit, the eight exception types with a variant of their own
// (subclasses included) keep their kind and str() text, anything else becomes RuntimeError
// "QualName: text". A failure reported without a pending exception is an internal error.
VMError py_err_to_vm_error();

// Takes the pending Python exception and returns its display text, "QualName: text".
std::string take_python_error_display();

// A Python exception raised below the value layer is mapped as above; exhausted tables are
// RuntimeError with the table's text; broken invariants are "WeirdError: ..." RuntimeErrors.
VMError value_fault_error(values::ValueFault fault);

// An internal inconsistency met by an operation.
VMError weird_error(std::string_view what);

// A shift, power or product whose integer result would outgrow the big-integer size limit, and
// a repetition whose result would exceed the repetition size limit.
VMError integer_too_large_error();
VMError repetition_too_large_error();

}  // namespace morvel::vm::ops
