// The start of a nested run (NestedRuns::start) and the keys' entry to it, inline for the two
// files that run them: NestedRuns::call, and the keys of `sorted`, `min` and `max`, which each pay
// for the start once per item and would pay a call's set-up and its result's copy besides.
#pragma once

#include "exec/vm/call_support.h"
#include "exec/vm/dispatch.h"
#include "exec/vm/nested_run.h"
#include "exec/vm/stepped_body_block.h"
#include "runtime/value_counts.h"

#include <algorithm>
#include <span>
#include <utility>

namespace morvel::vm {

namespace nested_run_detail {

// A body block that starts past the last local, past the arguments placed as they lie (the
// other locals unbound), or whose locals the binding left unbound, saves nothing that its end
// does not clear anyway: the run starts after it, as a plain call starts its callee (no hook is
// on while runs nest). The counter moves on by
// the instructions stepped over, so the periodic checks come at the same instructions; when one
// would come at a stepped-over instruction, the block runs.
[[gnu::always_inline]] inline void step_over_idle_entry(VM& vm, Frame& frame, const compiler::CodeObject& code,
                                                        uint32_t idle) {
    if (idle == 0 || !frame.block_stack.empty() || frame.locals.size() > code.nlocals()) return;
    const uint64_t after = vm.instruction_count + idle;
    if ((after & kCheckIntervalMask) < idle) return;
    frame.ip = idle;
    vm.instruction_count = after;
}

}  // namespace nested_run_detail

[[gnu::always_inline]] inline Result<values::Value, VMError> NestedRuns::start(const compiler::CodeObject& code,
                                                                              ClosureScope* closure,
                                                                              std::span<const values::Value> args,
                                                                              bool in_place) {
    values::StructRegistry& registry = vm_.structs();
    // Placed as a plain call places its callee, borrowing the code and closure: the caller holds
    // the function word, and with it the entry, for the whole run.
    FrameArena& arena = vm_.frame_pool.arena;
    // The plain entries' take: what the pooled or parked frame's last use left (FramePool) is
    // written here. Above the arena's top, the frame a key's last return parked there.
    const size_t nlocals = code.nlocals();
    FramePtr frame;
    if (Frame* below = arena.top()) [[likely]] {
        frame.reset(frame_take_above(vm_.frame_pool, *below));
        values::Value* at = arena.reserve_from(below->stack.end(), nlocals + frame_stack_room(code));
        arena.place_pooled_above(*below, *frame, at, nlocals, 0);
    } else {
        frame.reset(frame_take_for_plain_call(vm_.frame_pool));
        values::Value* at = arena.reserve_from(arena.free_start(), nlocals + frame_stack_room(code));
        arena.place_pooled(*frame, at, nlocals, 0);
    }
    values::Value* at = frame->locals.data();
    frame->ip = 0;
    frame->function = values::Value::nil();
    frame->marks = FrameMarks{};
    frame->code.borrow_unowned(&code);
    frame->closure.borrow_unowned(closure);
    const bool placed_as_they_lie = in_place && args.size() <= nlocals;
    if (placed_as_they_lie) {
        // A key's one argument needs no call of memmove.
        if (args.size() == 1) at[0] = args[0];
        else std::copy(args.begin(), args.end(), at);
    } else if (auto bound = bind_arguments(*frame, args, {}, registry, ArgumentsFrom::Python); !bound) {
        frame_release(vm_.frame_pool, std::move(frame), registry);
        return err(std::move(bound).error());
    }
    frame->returns_to_run_base = true;
    nested_run_detail::step_over_idle_entry(
        vm_, *frame, code, placed_as_they_lie ? code.fresh_entry(args.size()) : ops::fresh_body_entry(*frame, code));
    vm_.call_stack.push_back(CallStackEntry{CodeName(&code), position_});
    auto result = vm_dispatch(vm_, frame, host_);
    // The function's return handed its value straight to the run, the base left in place.
    if (!frame) [[likely]] return result;
    if (result.ok() && frame.get() == base_) {
        // The function returned into the base frame: its value waits on the base's stack.
        const values::Value returned = base_->stack.pop_or_nil();
        if (result->is_counted()) vm_value_discard(registry, *result);
        vm_.frames.push_back(std::move(frame));
        return returned;
    }
    return finish(std::move(frame), std::move(result));
}

[[gnu::always_inline]] inline Result<values::Value, VMError> NestedRuns::call_prepared(const RepeatedCallee& callee,
                                                                                    values::Value argument) {
    return start(*callee.code, callee.closure, std::span<const values::Value>(&argument, 1), callee.binds_in_place);
}

}  // namespace morvel::vm
