// Nested runs of function words on the running VM.
#include "exec/vm/nested_run.h"
#include "exec/vm/nested_run_start.h"

#include "base/thread_slot.h"
#include "exec/vm/call_support.h"
#include "exec/vm/dispatch.h"
#include "exec/vm/exception_unwind.h"
#include "exec/vm/nd_calls.h"
#include "runtime/value_counts.h"

#include <algorithm>
#include <utility>

namespace morvel::vm {

namespace {

// Each nesting is a native call of the dispatch loop: deeper ones take the road through Python,
// whose own recursion limit then applies.
constexpr size_t kMaxNesting = 32;

}  // namespace

struct NestedRunDepths {
    size_t depth = 0;
    // The frame lists that stand in for the waiting ones, one per depth, kept with their room so
    // that a nested run allocates none.
    std::vector<std::vector<FramePtr>> spares;
    // The base frames, one per depth: frames of no VM's arena or pool (a base holds no code, no
    // locals, and on its own stack only the value a call returns into it, taken off at once), so
    // one serves every VM of the thread at its depth without being taken and given back.
    std::vector<FramePtr> bases;
};

namespace {

NestedRunDepths& thread_nesting() { return ThreadSlot<NestedRunDepths>::get(); }

}  // namespace

bool NestedRuns::possible(const VM& vm) {
    return thread_nesting().depth < kMaxNesting && vm.pending_nd_calls.empty() && !vm.trace && !vm.profile &&
           !vm.debug_callback && !vm.recording && !vm.jit_enabled && vm.frames.size() + 2 < vm.frame_depth_limit;
}

NestedRuns::NestedRuns(VM& vm, Host& host)
    : vm_(vm), host_(host), nesting_(thread_nesting()), call_records_(vm.call_stack.size()), position_(vm.position),
      depth_limit_(vm.frame_depth_limit) {
    NestedRunDepths& nesting = nesting_;
    if (nesting.spares.size() <= nesting.depth) {
        nesting.spares.resize(nesting.depth + 1);
        nesting.bases.resize(nesting.depth + 1);
    }
    waiting_.swap(nesting.spares[nesting.depth]);
    FramePtr& base = nesting.bases[nesting.depth];
    if (!base) base = std::make_unique<Frame>();
    base_ = base.get();
    ++nesting.depth;
    vm.frames.swap(waiting_);
    // The frame stack the calls see is as deep as the whole one.
    vm.frame_depth_limit = depth_limit_ - waiting_.size();
    vm.frames.push_back(std::move(base));
}

NestedRuns::~NestedRuns() {
    FramePtr base = std::move(vm_.frames.front());
    vm_.frames.clear();
    // Nothing is left there but on a road no run takes; whatever is goes back here.
    for (values::Value word : base->stack) vm_value_discard(vm_.structs(), word);
    base->stack.clear();
    vm_.frames.swap(waiting_);
    NestedRunDepths& nesting = nesting_;
    --nesting.depth;
    nesting.bases[nesting.depth] = std::move(base);
    waiting_.swap(nesting.spares[nesting.depth]);
    // The records of calls that failed inside stay with them, as on a machine of their own.
    if (vm_.call_stack.size() > call_records_) vm_.call_stack.resize(call_records_);
    vm_.position = position_;
    vm_.frame_depth_limit = depth_limit_;
}

namespace {

// Every parameter given and none with a default: the arguments go to the first locals as they
// are, which is what bind_arguments would do.
bool binds_in_place(const compiler::CodeObject& code, size_t count) {
    return count == code.nargs() && code.defaults().empty() && code.vararg_idx() < 0;
}

}  // namespace

Result<values::Value, VMError> NestedRuns::call(values::Value function, std::span<const values::Value> args) {
    // Found again for every call: a call may add functions and move the table's entries.
    values::FunctionEntry* entry = vm_.functions().find(function);
    if (entry == nullptr) {
        for (values::Value word : args) vm_value_discard(vm_.structs(), word);
        return err(invalid_function_index(function, vm_.functions()));
    }
    return start(*entry->code, entry->closure.get(), args, binds_in_place(*entry->code, args.size()));
}

std::optional<NestedRuns::RepeatedCallee> NestedRuns::prepare(values::Value function) const {
    const values::FunctionEntry* entry = vm_.functions().find(function);
    if (entry == nullptr) return std::nullopt;
    RepeatedCallee callee;
    callee.code = entry->code.get();
    callee.closure = entry->closure.get();
    callee.binds_in_place = binds_in_place(*entry->code, 1);
    return callee;
}

Result<values::Value, VMError> NestedRuns::run_on_idle(VM& vm, Host& host, values::Value function,
                                                      std::span<const values::Value> args) {
    RunningVmScope running(vm);
    vm.last_error.reset();
    vm.call_stack.clear();
    vm.retired_code.clear();
    vm.halt_stack_depth = 0;
    Result<values::Value, VMError> result = values::Value::nil();
    {
        NestedRuns runs(vm, host);
        result = runs.call(function, args);
    }
    if (!result) record_error_context(vm, result.error());
    return result;
}

void NestedRuns::release_down_to_base(FramePtr current, bool failed) {
    if (current.get() != base_) {
        if (failed) retire_frame_code(vm_, *current);
        frame_release(vm_.frame_pool, std::move(current), vm_.structs());
        while (vm_.frames.size() > 1) {
            FramePtr frame = std::move(vm_.frames.back());
            vm_.frames.pop_back();
            if (failed) retire_frame_code(vm_, *frame);
            frame_release(vm_.frame_pool, std::move(frame), vm_.structs());
        }
    } else {
        vm_.frames.push_back(std::move(current));
    }
    abandon_nd_calls(vm_, 0);
}

// The run loop of vm_run_loop from the dispatch loop's `result` on, ending at the base frame
// instead of the bottom of the stack.
Result<values::Value, VMError> NestedRuns::finish(FramePtr current, Result<values::Value, VMError> result) {
    for (;; result = vm_dispatch(vm_, current, host_)) {
        if (result.ok()) {
            if (!current) return result;  // handed straight to the run, as in start
            if (current.get() == base_) {
                // The function returned into the base frame: its value waits on the base's stack.
                const values::Value returned = base_->stack.pop_or_nil();
                vm_value_discard(vm_.structs(), *result);
                vm_.frames.push_back(std::move(current));
                return returned;
            }
            release_down_to_base(std::move(current), false);
            return result;
        }
        VMError error = std::move(result).error();
        if (current.get() == base_) {
            vm_.frames.push_back(std::move(current));
            return err(std::move(error));
        }
        if (!error.is_signal()) error.note_raise_point({vm_.position, true});
        if (find_exception_handler(vm_, *current, error)) continue;
        if (error.kind() == VMErrorKind::Return) {
            auto handed = vm_return_to_caller(vm_, current, error.returned());
            if (!handed) {
                release_down_to_base(std::move(current), true);
                return err(std::move(handed).error());
            }
            continue;
        }
        bool taken = false;
        if (error.kind() != VMErrorKind::Break && error.kind() != VMErrorKind::Continue) {
            // Each caller in turn may take the error, down to the base.
            while (vm_.frames.size() > 1) {
                FramePtr caller = std::move(vm_.frames.back());
                vm_.frames.pop_back();
                retire_frame_code(vm_, *current);
                frame_release(vm_.frame_pool, std::move(current), vm_.structs());
                abandon_nd_calls(vm_, vm_.frames.size());
                current = std::move(caller);
                if (find_exception_handler(vm_, *current, error)) {
                    taken = true;
                    break;
                }
            }
        }
        if (!taken) {
            release_down_to_base(std::move(current), true);
            return err(std::move(error));
        }
    }
}

}  // namespace morvel::vm
