// The join of a JoinParts (format_parts.h) in its common case: every part an int word or a str
// handle, every text one byte per character. The parts' objects are read under one hold of the
// table's lock, the digits and texts written straight into the new str, and the parts' counts
// given back under another; no part is converted and no array but the stack is filled.
#pragma once

#include "base/result.h"
#include "exec/vm/value_stack.h"
#include "runtime/vm_error.h"

#include <cstdint>

namespace morvel::vm::ops {

// Whether the top `count` words of `stack` were joined here: then they are popped, their
// counts given back, and the result pushed (or its failure returned after the pops). False
// with nothing changed for every other join (a part of another kind, a dead handle, a text
// wider than one byte, fewer than two parts that add text), which the general join serves.
// The caller holds the GIL.
Result<bool, VMError> join_one_byte_parts(ValueStack& stack, uint32_t count);

}  // namespace morvel::vm::ops
