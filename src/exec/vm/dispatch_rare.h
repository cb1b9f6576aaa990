// The instructions few programs run often (patterns, ND, type definitions, broadcasts, the
// exception records, the name dicts, raising): the dispatch loop sends every one of them to this
// one step, so the loop's function holds one call, one write-back and one error road for all of
// them instead of a copy each, which leaves its register allocation to the hot handlers.
#pragma once

#include "base/result.h"
#include "bytecode/opcode.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"

#include <cstdint>

namespace morvel::vm::ops {

// Runs one of them over the frame the loop wrote back; the instructions that always fail
// (Raise, MatchPattern, MatchFail) give their error. The loop reads its registers again after.
[[gnu::cold]] [[gnu::noinline]] Result<void, VMError> run_rare_instruction(VM& vm, Frame& frame, Host& host,
                                                                          compiler::OpCode op, uint32_t arg);

}  // namespace morvel::vm::ops
