// A struct method of a local called with one argument that is a small-int local plus or minus a
// small-int constant (`self.down(n - 1)`, `line.at(i + 1)`): LoadLocal of the receiver,
// LoadLocal, LoadConst, Add or Sub, CallMethod of one argument, as one group of the run form
// (LocalMethodCallOffset5). The loop computes the argument as the ScopeCall groups compute
// theirs and starts the method's frame as the LocalMethodCall groups do.
#pragma once

#include "bytecode/instruction.h"
#include "values/value.h"

#include <cstddef>
#include <span>

namespace morvel::compiler {

inline constexpr size_t kOffsetMethodCallMembers = 5;

// Whether the group starts at `at`: the constant a small int of the pool, the method's name one
// of the code's `name_count`.
bool is_offset_method_call(std::span<const Instruction> code, size_t at, std::span<const values::Value> constants,
                           size_t name_count);

}  // namespace morvel::compiler
