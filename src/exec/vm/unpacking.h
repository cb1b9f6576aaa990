// Spreading an iterable over assignment targets: UnpackSequence (a fixed number of targets)
// and UnpackEx (targets around one starred target, which receives a new list). The iterable is
// read to its end first, so a generator is always consumed completely; then the items are
// appended to the operand stack so that item 0 ends on top. On an error nothing is appended.
//
// The iterable word is only read (the dispatch drops it); the appended words are owned by the
// stack.
#pragma once

#include "base/result.h"
#include "bytecode/operand_layout.h"
#include "exec/vm/value_stack.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <cstdint>

namespace morvel::vm::ops {

// Fails with "Cannot unpack {} values into {} variables" unless there are exactly `count`.
Result<void, VMError> unpack_sequence(values::Value iterable, uint32_t count, ValueStack& stack);

// UnpackEx's argument: bits 0-7 count the targets after the star, bits 8-15 those before it.
constexpr uint32_t unpack_targets_after(uint32_t argument) { return compiler::decode_starred_unpack(argument).after; }
constexpr uint32_t unpack_targets_before(uint32_t argument) { return compiler::decode_starred_unpack(argument).before; }

// Appends the last targets' items (last first), the list of the middle items, then the first
// targets' items (item 0 last). Fewer items than targets fails with
// "Not enough values to unpack (expected at least {}, got {})".
Result<void, VMError> unpack_starred(values::Value iterable, uint32_t argument, ValueStack& stack);

}  // namespace morvel::vm::ops
