// The pattern instructions: MatchPattern (retired, always an error), MatchPatternVM (a match
// case's test), MatchAssignPatternVM (a destructuring), BindMatch (pending bindings into local
// slots) and MatchFail (the end of a match without a matching case). A test pops its subject and
// gives its count back on every path; on an error nothing is pushed and the frame's pending
// bindings keep their earlier state.
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/vm_error.h"

#include <cstdint>

namespace morvel::vm::ops {

// `arg` indexes the running code's pattern table. A missing pattern is no match.
Result<void, VMError> match_pattern_vm(VM& vm, Frame& frame, uint32_t arg);
// A missing pattern is an error.
Result<void, VMError> match_assign_pattern_vm(VM& vm, Frame& frame, uint32_t arg);
// The pending list stays in place: a guarded case binds once for the guard and again for the
// body, so the locals take counts of their own.
Result<void, VMError> bind_match(VM& vm, Frame& frame);
// The error MatchFail raises; `arg` indexes the running code's constants.
VMError match_fail(const Frame& frame, uint32_t arg);
VMError legacy_match_pattern();

}  // namespace morvel::vm::ops
