// Call groups of a builtin's name: a ScopeCall group `LoadScope len; LoadLocal; Call 1` becomes
// ScopeLenCall3, whose step asks first whether the name holds builtins.len and the local an
// exact sized object (exec/vm/builtin_fast_calls.h), and otherwise runs as ScopeCall3. The
// name's text only picks the step: what the name holds is asked on every run, so a program
// that binds `len` to anything else gets the plain group's answer.
#pragma once

#include "bytecode/instruction.h"

#include <span>
#include <string>
#include <vector>

namespace morvel::compiler {

// Marks the ScopeCall3 groups of `run` whose name, of the code's `names`, is `len`.
void mark_builtin_call_groups(std::span<const std::string> names, std::vector<Instruction>& run);

}  // namespace morvel::compiler
