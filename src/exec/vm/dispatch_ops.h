// The instruction handlers that run out of the dispatch loop's line: the ones that look names
// up, touch Python objects, or walk records. Each reads and writes the frame's operand stack
// through frame.stack (the loop saves its registers before the call and reloads them after) and
// sets frame.ip only where it says so.
#pragma once

#include "base/result.h"
#include "bytecode/opcode.h"
#include "bytecode/operand_layout.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <cstdint>
#include <string>

namespace morvel::vm::ops {

// --- names ----------------------------------------------------------------------------------
// Entry `arg` of the running code's names; RuntimeError "invalid name index {} (names len={})"
// beyond them.
Result<const std::string*, VMError> code_name(const Frame& frame, uint32_t arg);
Result<void, VMError> load_scope(VM& vm, Frame& frame, Host& host, uint32_t arg);
Result<void, VMError> store_scope(VM& vm, Frame& frame, Host& host, uint32_t arg);
Result<void, VMError> load_global(VM& vm, Frame& frame, Host& host, uint32_t arg);
// Raised once by every StoreScope that completes; calls into Python compare it to learn whether
// scope names changed.
uint64_t scope_store_count();

// --- truth ----------------------------------------------------------------------------------
// The truth of a word that is not an int, bool, nil or float; a Python truth test that raises
// gives its mapped error.
Result<bool, VMError> truthy_slow(values::Value v);

// --- operators, builders, formatting, unpacking -------------------------------------------------
// Pops the right then the left operand (nil when missing) and pushes the result.
Result<void, VMError> binary_operator(VM& vm, Frame& frame, Host& host, compiler::OpCode op);
Result<void, VMError> unary_operator(VM& vm, Frame& frame, compiler::OpCode op);
// BuildList, BuildTuple, BuildSet, BuildDict (arg pairs), BuildSlice and BuildString.
Result<void, VMError> build(VM& vm, Frame& frame, compiler::OpCode op, uint32_t arg);
Result<void, VMError> format(VM& vm, Frame& frame, uint32_t arg);
// A JoinParts: BuildString of `count` parts whose int words are their digits (format_parts.h).
Result<void, VMError> join_parts(VM& vm, Frame& frame, uint32_t count);
// UnpackSequence and UnpackEx.
Result<void, VMError> unpack(VM& vm, Frame& frame, compiler::OpCode op, uint32_t arg);

// --- iteration ------------------------------------------------------------------------------
Result<void, VMError> get_iter(VM& vm, Frame& frame, Host& host);
// True when an item was pushed; false when the iterator was popped (the loop then jumps).
Result<bool, VMError> for_iter(VM& vm, Frame& frame);
// A range loop's big-integer counter moved by its step: a new big-integer word (ForRangeStep's
// road for a counter past the small ints, out of the loop's line).
[[gnu::cold]] values::Value big_counter_step(values::Value counter, int64_t step);

// --- blocks and exceptions --------------------------------------------------------------------
Result<void, VMError> push_block(VM& vm, Frame& frame, Host& host, uint32_t arg);
Result<void, VMError> pop_block(VM& vm, Frame& frame, Host& host, uint32_t arg);
// The body's PopBlock with no block open: the body block a fresh entry stepped over
// (CodeObject::fresh_entry) clears its locals as its restore would.
Result<void, VMError> leave_stepped_body_block(VM& vm, Frame& frame);
// The error the instruction raises.
VMError raise(VM& vm, Frame& frame, uint32_t arg);
Result<void, VMError> check_exc_match(VM& vm, Frame& frame, uint32_t arg);
Result<void, VMError> load_exception(VM& vm, Frame& frame, uint32_t arg);
// An error when something pending (or the active exception) is raised again.
Result<void, VMError> resume_unwind(VM& vm, Frame& frame);

// --- program end and name dicts ----------------------------------------------------------------
// Halt's write-back of locals into the VM name map (outermost frame only).
Result<void, VMError> halt_write_back(VM& vm, Frame& frame);
Result<void, VMError> push_globals(VM& vm, Frame& frame, Host& host);
Result<void, VMError> push_locals(VM& vm, Frame& frame, Host& host);
// Return's refresh of the outermost frame's locals from the VM name map.
Result<void, VMError> refresh_outer_locals(VM& vm, Frame& frame);
// Whether that refresh has nothing to do (module_scope_pairs.h): the frame synced and nobody
// wrote the name map since. Read by the return itself, so an unchanged map costs no call.
inline bool outer_locals_current(const VM& vm, const Frame& frame) {
    const ModuleScopePairs& known = vm.module_scope_pairs;
    return known.synced_writes == vm.vm_globals.writes() && known.synced_frame == &frame;
}

// --- broadcasting ------------------------------------------------------------------------------
// Broadcast: the flags of its argument say whether an operand is on the stack and whether it
// filters (dispatch_broadcast.cpp).
Result<void, VMError> broadcast(VM& vm, Frame& frame, Host& host, uint32_t arg);

// --- hooks ----------------------------------------------------------------------------------
// The test every 65,536 instructions: the interrupt flag, Python's pending signals (Ctrl-C), then
// the memory limit.
Result<void, VMError> periodic_check(VM& vm);
// The hooks before an instruction (trace line, profile count, debugger pause decision); returns
// whether the debugger pauses before it.
bool before_instruction(VM& vm, const Frame& frame, compiler::OpCode op, uint32_t arg, uint64_t offset);
// The debugger's pause: the callback with the frame's locals and the call stack; its answer is
// the next stepping mode.
Result<void, VMError> debug_pause(VM& vm, const Frame& frame);

}  // namespace morvel::vm::ops
