// The plain call and return of a function word, inlined into the dispatch loop's Call and Return
// handlers: they take the loop's stack top as it is in its register and hand back the frame that
// runs next, so the loop writes back only the caller's ip and reloads only the new frame's
// registers. Everything they do not cover (keywords, *args, defaults, a full frame stack, a
// frame with handlers, caught exceptions, pattern bindings, a super proxy or a pending unwind)
// is left untouched for the general call and return of dispatch_calls.cpp.
#pragma once

#include "bytecode/code_object.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/function_table.h"
#include "runtime/value_counts.h"
#include "values/value.h"

#include <cstdint>

#if defined(__GNUC__)
#define MORVEL_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define MORVEL_ALWAYS_INLINE inline
#endif

namespace morvel::vm::ops {

// Call with `arg` arguments ending at `sp` on the running frame, the callee word `word` right
// below them: when it names code that takes them as they lie (every parameter given, every
// argument a local, no *args) and the frame stack has room, the arguments become the callee's
// first locals where they lie, with their counts and the callee word's, and the callee's frame
// becomes current, borrowing the entry's code and closure. `position` is the call's source
// position, for its call record. Null when nothing was done.
MORVEL_ALWAYS_INLINE Frame* enter_plain_call(VM& vm, FramePtr& current, values::Value* sp, values::Value word,
                                             uint32_t arg, uint32_t position) {
    values::FunctionEntry* entry = vm.functions().find(word);
    if (entry == nullptr) [[unlikely]] return nullptr;
    const compiler::CodeObject* code = entry->code.get();
    const uint64_t nlocals = code->nlocals();
    if (code->vararg_idx() >= 0 || arg < code->nargs() || arg > nlocals) return nullptr;
    if (vm.frames.size() >= vm.frame_depth_limit) [[unlikely]] return nullptr;
    Frame& caller = *current;
    FrameArena& arena = vm.frame_pool.arena;
    // The arguments can stay where they lie only on top of the arena.
    if (arena.top() != &caller) [[unlikely]] return nullptr;
    Frame* callee = frame_take_pooled(vm.frame_pool);
    // Growing copies the whole array, so the caller's stack top in memory may be stale here.
    values::Value* args = arena.reserve_from(sp - arg, nlocals + frame_stack_room(*code));
    caller.stack.top_ref() = args - 1;
    arena.place(*callee, args, nlocals, arg);
    callee->function = word;
    callee->code.borrow(code);
    callee->closure.borrow(entry->closure.get());
    vm.call_stack.push_back(CallStackEntry{CodeName(code), position});
    vm.frames.push_back(std::move(current));
    current.reset(callee);
    return callee;
}

// Return of `result` from the running frame, which has no handlers (the loop's Return took that
// road first) and whose stack top (the result popped) is `sp`: when
// a call whose record is the newest started it, it holds only what a plain call leaves, and its
// caller takes the result as it is, the frame goes back to the pool and its caller, now current
// with the result pushed, is answered. Null when nothing was done. `functions` is the thread's
// current function table, as the loop read it.
MORVEL_ALWAYS_INLINE Frame* leave_plain_call(VM& vm, FramePtr& current, values::StructRegistry& registry,
                                             values::FunctionCounts* functions, values::Value* sp,
                                             values::Value result) {
    Frame* finished = current.get();
    FramePool& pool = vm.frame_pool;
    // A caller without code is the stop mark of a nested run: the general road ends the run there.
    if (vm.frames.empty() || !vm.frames.back()->code || vm.call_stack.empty() ||
        vm.call_stack.back().name.code() != finished->code.get() ||
        !vm.pending_nd_calls.empty() || finished->discard_result || finished->negate_result ||
        !frame_recycles_plainly<true>(pool, *finished)) {
        return nullptr;
    }
    finished->stack.top_ref() = sp;
    vm.call_stack.pop_back();
    (void)current.release();
    Frame* caller = vm.frames.back().release();
    current.reset(caller);
    vm.frames.pop_back();
    frame_recycle_plain(pool, finished, registry, functions);
    caller->stack.push(result);
    return caller;
}

}  // namespace morvel::vm::ops
