// The run loop over the frame stack, and the run entry.
#include "exec/vm/run_loop.h"

#include "exec/vm/dispatch.h"
#include "exec/vm/exception_unwind.h"
#include "exec/vm/nd_calls.h"
#include "runtime/value_counts.h"

namespace morvel::vm {

namespace {

// After a failed run the call records stay for the report, so the code they name is kept.
void release_all_frames(VM& vm, FramePtr current, bool failed = false) {
    abandon_nd_calls(vm, 0);
    vm.module_scope_pairs.synced_frame = nullptr;
    while (!vm.frames.empty()) {
        FramePtr frame = std::move(vm.frames.back());
        vm.frames.pop_back();
        if (failed) retire_frame_code(vm, *frame);
        frame_release(vm.frame_pool, std::move(frame), vm.structs());
    }
    if (failed && current) retire_frame_code(vm, *current);
    frame_release(vm.frame_pool, std::move(current), vm.structs());
}

}  // namespace

Result<values::Value, VMError> vm_run_loop(VM& vm, Host& host) {
    if (vm.frames.empty()) return values::Value::nil();
    RunningVmScope running(vm);
    FramePtr current = std::move(vm.frames.back());
    vm.frames.pop_back();
    // A run's outermost frame has locals of its own, whatever frame its address held before;
    // what others wrote before the run is in its entries, which its first return fills in.
    vm.module_scope_pairs.synced_frame = nullptr;
    vm.module_scope_pairs.synced_writes = vm.vm_globals.writes();
    for (;;) {
        auto result = vm_dispatch(vm, current, host);
        if (result.ok()) {
            release_all_frames(vm, std::move(current));
            return result;
        }
        VMError error = std::move(result).error();
        // Handlers may run code before the error goes on: the report keeps pointing here.
        if (!error.is_signal()) error.note_raise_point({vm.position, !vm.frames.empty()});
        if (find_exception_handler(vm, *current, error)) continue;

        if (error.kind() == VMErrorKind::Return) {
            if (vm.frames.empty()) {
                release_all_frames(vm, std::move(current));
                return error.returned();
            }
            auto handed = vm_return_to_caller(vm, current, error.returned());
            if (!handed) {
                release_all_frames(vm, std::move(current), true);
                return err(std::move(handed).error());
            }
            continue;
        }
        if (error.kind() == VMErrorKind::Break || error.kind() == VMErrorKind::Continue) {
            release_all_frames(vm, std::move(current), true);
            return err(std::move(error));
        }

        // Each caller in turn may take the error; uncatchable ones reach only finally handlers.
        bool taken = false;
        while (!vm.frames.empty()) {
            FramePtr caller = std::move(vm.frames.back());
            vm.frames.pop_back();
            // Its call record stays (the report shows where the error passed).
            retire_frame_code(vm, *current);
            frame_release(vm.frame_pool, std::move(current), vm.structs());
            // An ND call whose body frame was just unwound never completes.
            abandon_nd_calls(vm, vm.frames.size());
            current = std::move(caller);
            if (find_exception_handler(vm, *current, error)) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            release_all_frames(vm, std::move(current), true);
            return err(std::move(error));
        }
    }
}

Result<values::Value, VMError> vm_run_code(VM& vm, compiler::CodeRef code, std::span<const values::Value> args,
                                           Host& host, ClosureRef closure, std::span<const KeywordArgument> kwargs) {
    if (!vm.frames.empty()) {
        for (values::Value arg : args) vm_value_discard(vm.structs(), arg);
        for (const KeywordArgument& keyword : kwargs) vm_value_discard(vm.structs(), keyword.value);
        return err(VMError::internal_fault("the VM is already running"));
    }
    values::VmThreadContext running = values::vm_thread_context();
    running.symbols = &vm.symbols;
    running.enums = &vm.enums;
    running.structs = vm.struct_registry.get();
    running.functions = vm.function_table.get();
    const values::VmThreadContext saved = values::vm_context_install(running);
    vm.last_error.reset();
    vm.call_stack.clear();
    vm.retired_code.clear();
    vm.halt_stack_depth = 0;

    FramePtr first = frame_from_pool(vm.frame_pool, std::move(code));
    auto bound = bind_arguments(*first, args, kwargs, vm.structs(), ArgumentsFrom::Python);
    Result<values::Value, VMError> result = values::Value::nil();
    if (!bound) {
        frame_release(vm.frame_pool, std::move(first), vm.structs());
        result = err(std::move(bound).error());
    } else {
        first->closure = std::move(closure);
        vm.frames.push_back(std::move(first));
        result = vm_run_loop(vm, host);
    }
    if (!result) record_error_context(vm, result.error());

    values::VmThreadContext after = values::vm_thread_context();
    after.symbols = saved.symbols;
    after.enums = saved.enums;
    values::vm_context_restore(after);
    return result;
}

}  // namespace morvel::vm
