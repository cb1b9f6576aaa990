// The errors the value operations build from failures below them: faults of the value tables
// and Python exceptions raised inside the value layer, and integer or repetition results too
// large to compute.
#pragma once

#include "values/value_fault.h"
#include "vm/vm_error.h"

#include <string_view>

namespace morvel::vm::ops {

// A Python exception raised below the value layer (a truth test) becomes the VM error of its
// kind; a fault of the tables is an internal error.
VMError value_layer_error(values::ValueFault fault);

// An internal inconsistency met by an operation: RuntimeError "WeirdError: ...".
VMError internal_error(std::string_view what);

// A shift, power or product whose integer result would outgrow the big-integer size limit, and
// a repetition whose result would exceed the repetition size limit: MemoryError, since GNU MP
// and the allocator would otherwise abort the process or exhaust its memory.
VMError integer_too_large_error();
VMError repetition_too_large_error();

}  // namespace morvel::vm::ops
