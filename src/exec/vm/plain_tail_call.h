// The plain tail call, inlined into the dispatch loop's TailCall and its ScopeTailCall groups: a
// function word whose code takes the arguments as they lie replaces the running activation in its
// frame, which holds nothing but its locals, the callee word and its arguments (no handlers, saved
// block words, pattern bindings or super proxy). The frame keeps its marks, so its return takes
// the plain road. Everything else is left untouched for ops::plain_tail_call, which runs the same
// steps with the rarer records released between them, and ops::tail_call (dispatch_calls.cpp).
#pragma once

#include "base/result.h"
#include "bytecode/instruction.h"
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

// The frame's call record when a tail call gives it `code`: the record keeps naming the code
// first called there. A pending record stays pending: when the code changes, the code it names
// is noted in the frame (record_names_tail_code, once) and kept alive, since no frame runs it
// any more. A written one (a frame the general road started, or whose records something read)
// is noted for the plain return to find when it names other code, and the code left is
// retired as the general road retires it; a loop of tail calls finds it retired already, the
// newest.
MORVEL_ALWAYS_INLINE void keep_tail_record(VM& vm, Frame& frame, const compiler::CodeObject* code) {
    const compiler::CodeObject* left = frame.code.get();
    if (frame.marks.record_pending) [[likely]] {
        if (code == left || frame.marks.record_names_tail_code) return;
        frame.tail_record_code = left;
        frame.marks.record_names_tail_code = true;
        if (vm.retired_code.empty() || vm.retired_code.back().get() != left) retire_code_of_pending_record(vm, *left);
        return;
    }
    // None is pending: a record newer than a pending one is never written.
    if (!vm.call_stack.empty()) {
        const compiler::CodeObject* named = vm.call_stack.back().name.code();
        if (named != code) {
            frame.tail_record_code = named;
            frame.marks.record_names_tail_code = true;
        }
    }
    if (code != left && (vm.retired_code.empty() || vm.retired_code.back().get() != left))
        retire_frame_code(vm, frame);
}

// The first step of a reuse: the old locals are released in their order, a release that failed
// kept in `fault` for the loop to raise once the frame is the callee's.
MORVEL_ALWAYS_INLINE void release_reused_locals(Frame& frame, values::StructRegistry& registry,
                                                Result<void, VMError>& fault) {
    for (const values::Value* local = frame.locals.begin(); local != frame.locals.end(); ++local) {
        if (!may_be_counted(local) || !local->is_counted()) [[likely]] continue;
        auto released = vm_value_release(registry, *local);
        if (!released && fault.ok()) fault = std::move(released);
    }
}

// The last step of a reuse, for `entry`, whose code takes the `arg` arguments at `args` as they
// lie (they hold their counts, above the frame's locals, nothing else above them, and the frame
// holds no other words, block copies or bindings any more): the arguments move down to the
// start of the locals, the window is reshaped for the new code, its code and closure borrowed,
// the frame holds `held` (the callee word with its count) and the old callee word goes last.
MORVEL_ALWAYS_INLINE void enter_reused_frame(Frame& frame, values::StructRegistry& registry,
                                             const values::FunctionEntry& entry, values::Value* args, uint32_t arg,
                                             values::Value held, Result<void, VMError>& fault) {
    const compiler::CodeObject* code = entry.code.get();
    frame.ip = 0;
    frame.block_stack.clear();
    // Down to the start of the locals, which lie below: the usual counts in place, no call.
    values::Value* to = frame.locals.data();
    if (arg <= 2) [[likely]] {
        if (arg > 0) to[0] = args[0];
        if (arg > 1) to[1] = args[1];
    } else {
        std::memmove(to, args, sizeof(values::Value) * arg);
    }
    frame.arena->reshape_top(frame, code->nlocals(), arg, frame_stack_room(*code));
    frame.closure.borrow(entry.closure.get());
    frame.code.borrow(code);
    const values::Value left = std::exchange(frame.function, held);
    // Nil and a borrowed callee's mark pass with the two tag bits. A function word, the kind a
    // call leaves, is given back as vm_value_release gives it back, spelled out: in the dispatch
    // loop GCC may call the whole release out of line.
    if (may_be_counted(&left) && left.is_counted()) [[unlikely]] {
        if (left.has_tag(values::Tag::Function)) [[likely]] {
            values::detail::function_word_release(left);
        } else if (auto released = vm_value_release(registry, left); !released && fault.ok()) {
            fault = std::move(released);
        }
    }
}

// The reuse of a frame that holds nothing but its locals, the callee word and the arguments
// (reusable_plainly), once keep_tail_record ran: release_reused_locals, then enter_reused_frame.
MORVEL_ALWAYS_INLINE void reuse_frame_plainly(Frame& frame, values::StructRegistry& registry,
                                              const values::FunctionEntry& entry, values::Value* args, uint32_t arg,
                                              values::Value held, Result<void, VMError>& fault) {
    release_reused_locals(frame, registry, fault);
    enter_reused_frame(frame, registry, entry, args, arg, held, fault);
}

// TailCall with `arg` arguments ending at `sp` on the running frame: when the callee word below
// them names a live entry whose code takes them as they lie and the frame is reusable_plainly,
// the frame becomes the callee's, as ops::plain_tail_call makes it (the same releases in the same
// order: the old locals, then the old callee word), and true is answered; a release that failed
// is kept in `fault` for the loop to raise once the frame is the callee's. False with nothing
// done otherwise.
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
    keep_tail_record(vm, frame, entry->code.get());
    reuse_frame_plainly(frame, registry, *entry, args, arg, word, fault);
    return true;
}

// The arguments a tail call group reads before its TailCall at `call` (its members from `member`
// on), as a call group reads them: each a local, or a small-int local plus or minus the code's
// small-int constant, written to `args` with the counts their loads would take; answers how many.
// -1 when one is out of the locals' range, a combined one is no small int or leaves the small
// ints, or a count cannot be taken: the counts taken are given back, and the members run one by
// one.
MORVEL_ALWAYS_INLINE int32_t read_tail_group_arguments(values::StructRegistry& registry,
                                                       const compiler::CodeObject& code, const Frame& frame,
                                                       const compiler::Instruction* member,
                                                       const compiler::Instruction* call, values::Value* args) {
    const values::Value* locals = frame.locals.data();
    const std::size_t local_count = frame.locals.size();
    if (call == member + 1) [[likely]] {
        // A lone local (a combined argument takes three members): no loop.
        if (member->arg >= local_count) [[unlikely]] return -1;
        const values::Value word = locals[member->arg];
        if (word.is_counted() && !vm_value_retain(registry, word).ok()) [[unlikely]] return -1;
        args[0] = word;
        return 1;
    }
    int32_t given = 0;
    for (; member < call; ++given) {
        bool taken = member->arg < local_count;
        values::Value word = taken ? locals[member->arg] : values::Value::nil();
        if (!taken) [[unlikely]] {
        } else if (member[1].op != compiler::OpCode::LoadConst) {
            taken = !word.is_counted() || vm_value_retain(registry, word).ok();
            member += 1;
        } else {
            // The run form made the group only for a small-int constant and Add or Sub.
            const int64_t y = code.constants()[member[1].arg].as_int();
            int64_t r;
            taken = word.is_int() &&
                    !(member[2].op == compiler::OpCode::Add ? __builtin_add_overflow(word.as_int(), y, &r)
                                                            : __builtin_sub_overflow(word.as_int(), y, &r)) &&
                    values::Value::fits_int(r);
            if (taken) word = values::Value::small_int(r);
            member += 3;
        }
        if (!taken) [[unlikely]] {
            for (int32_t k = 0; k < given; ++k) (void)vm_value_release(registry, args[k]);
            return -1;
        }
        args[given] = word;
    }
    return given;
}

// The most arguments a tail call group reads (nine members: the load, seven locals, the call).
inline constexpr uint32_t kMostTailGroupArguments = 7;

// A tail call group (ScopeTailCall): the callee `word` of `entry`, read by name with no count, and
// the arguments its members from `member` to the TailCall at `call` read. When the frame is
// reusable_plainly and the arguments are read, the word takes the count its load would have
// given it and the frame becomes the callee's as enter_plain_tail_call makes it: the name is
// read and the arguments counted before anything of the frame goes, as the members would. False
// with nothing done otherwise.
MORVEL_ALWAYS_INLINE bool enter_grouped_tail_call(VM& vm, Frame& frame, values::StructRegistry& registry,
                                                  const values::FunctionEntry& entry, values::Value word,
                                                  const compiler::Instruction* member,
                                                  const compiler::Instruction* call, Result<void, VMError>& fault) {
    if (!reusable_plainly(vm, frame)) return false;
    // Off the arena: a release below may run code that places frames above this one.
    values::Value args[kMostTailGroupArguments];
    const int32_t given = read_tail_group_arguments(registry, *frame.code, frame, member, call, args);
    if (given < 0) [[unlikely]] return false;
    values::function_retain_live(vm.functions(), word);
    keep_tail_record(vm, frame, entry.code.get());
    reuse_frame_plainly(frame, registry, entry, args, static_cast<uint32_t>(given), word, fault);
    return true;
}

}  // namespace morvel::vm::ops
