// The plain tail call, inlined into the dispatch loop's TailCall: a function word whose code takes
// the arguments as they lie replaces the running activation in its frame, which holds nothing but
// its locals, the callee word and its arguments (no handlers, saved block words, pattern bindings
// or super proxy). The frame keeps its marks, so its return takes the plain road. Everything else
// is left untouched for ops::plain_tail_call and ops::tail_call (dispatch_calls.cpp).
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/plain_calls.h"
#include "exec/vm/vm.h"
#include "runtime/value_counts.h"
#include "runtime/vm_error.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace morvel::vm::ops {

// Whether `frame` (the arena's top) holds only what the plain tail call gives back besides its
// locals and its stack (which the caller found to be the callee word and the arguments alone).
MORVEL_ALWAYS_INLINE bool reusable_plainly(const VM& vm, const Frame& frame) {
    if (frame.arena != &vm.frame_pool.arena || frame.arena->top() != &frame) [[unlikely]] return false;
    if (!frame.handler_stack.empty() || frame.super_proxy != nullptr || frame.match_bindings) return false;
    return frame.saved_words.empty();
}

// TailCall with `arg` arguments ending at `sp` on the running frame: when the callee word below
// them names a live entry whose code takes them as they lie and the frame is reusable_plainly,
// the frame becomes the callee's, as ops::plain_tail_call makes it (the same releases in the same
// order: the old locals, then the old callee word), and true is answered; a release that failed
// is kept in `fault` for the loop to raise once the frame is the callee's. False with nothing
// done otherwise.
//
// The frame's call record: a self call leaves a pending record pending (it names the same code);
// any other writes the pending records first, as the general road does, so the record keeps
// naming the code first called there, and notes that code for the plain return
// (Frame::tail_record_code).
MORVEL_ALWAYS_INLINE bool enter_plain_tail_call(VM& vm, Frame& frame, values::StructRegistry& registry,
                                                values::Value* sp, uint32_t arg, Result<void, VMError>& fault) {
    // The stack holds the callee word and the arguments, nothing below them (and, for code
    // that is not the compiler's, no fewer words than the operand names).
    if (static_cast<uint64_t>(sp - frame.stack.base()) != uint64_t{arg} + 1) return false;
    values::Value* args = sp - arg;
    const values::Value word = args[-1];
    if (!word.has_tag(values::Tag::Function)) return false;
    const values::FunctionEntry* entry = plain_callee_entry(vm.functions(), word, arg);
    if (entry == nullptr || !reusable_plainly(vm, frame)) return false;
    const compiler::CodeObject* code = entry->code.get();
    const compiler::CodeObject* left = frame.code.get();
    if (code != left || !frame.marks.record_pending) {
        vm.call_stack.write_pending();
        if (!vm.call_stack.empty()) frame.tail_record_code = vm.call_stack.back().name.code();
        // The record names the code left, which this frame no longer holds; a loop of tail calls
        // finds it retired already, the newest.
        if (code != left && (vm.retired_code.empty() || vm.retired_code.back().get() != left))
            retire_frame_code(vm, frame);
    }
    for (values::Value local : frame.locals) {
        if (!local.is_counted()) continue;
        auto released = vm_value_release(registry, local);
        if (!released && fault.ok()) fault = std::move(released);
    }
    frame.stack.top_ref() = args - 1;
    frame.ip = 0;
    frame.block_stack.clear();
    // The arguments move down to the start of the locals; the new code's locals and stack
    // follow them.
    std::memmove(frame.locals.data(), args, sizeof(values::Value) * arg);
    frame.arena->reshape_top(frame, code->nlocals(), arg, frame_stack_room(*code));
    frame.closure.borrow(entry->closure.get());
    frame.code.borrow(code);
    auto released = vm_value_release(registry, std::exchange(frame.function, word));
    if (!released && fault.ok()) fault = std::move(released);
    return true;
}

}  // namespace morvel::vm::ops
