// Defaults, call records and frame starts shared by the call instructions.
#include "exec/vm/call_support.h"

#include <string>

#include "exec/vm/dispatch.h"
#include "exec/vm/stepped_body_block.h"
#include "exec/vm/super_proxy_support.h"
#include "runtime/value_counts.h"

#include <algorithm>

namespace morvel::vm {

// Only builds the error: the index is not tested here, so the caller has already found it outside
// the table.
VMError invalid_function_index(values::Value function, const values::FunctionTable& table) {
    return VMError::runtime_error("invalid function index " + std::to_string(function.index()) + " (table has " +
                                  std::to_string(table.size()) + " entries)");
}

// Defaults line up with the end of the positional parameters. With 3 parameters, 2 defaults and 1
// argument given, the loop runs from max(1, 3 - 2) = 1 to 2, so slot 1 takes defaults[0] and slot
// 2 takes defaults[1]. With no argument given it still starts at 1, and slot 0 stays as it was.
Result<void, VMError> fill_missing_defaults(const compiler::CodeObject& code, std::span<values::Value> locals,
                                            uint64_t given, values::StructRegistry& registry) {
    std::span<const values::Value> defaults = code.defaults();
    const int32_t vararg = code.vararg_idx();
    // Parameters after a *args parameter never take defaults.
    const uint64_t positional = vararg >= 0 ? static_cast<uint64_t>(vararg) : code.nargs();
    if (defaults.empty() || given >= positional) return {};
    const uint64_t aligned = std::min<uint64_t>(defaults.size(), positional);
    const uint64_t last = std::min<uint64_t>(positional, locals.size());
    for (uint64_t i = std::max(given, positional - aligned); i < last; ++i) {
        values::Value copy = defaults[i - (positional - aligned)];
        // The copy gets its own count before the slot holds it; the old word is given back only
        // once it has left the slot.
        MORVEL_TRY(vm_value_retain(registry, copy));
        values::Value old = std::exchange(locals[i], copy);
        MORVEL_TRY(vm_value_release(registry, old));
    }
    return {};
}

Result<void, VMError> start_frame(VM& vm, FramePtr& current, FramePtr callee) {
    // Past a body block that would keep no word, as the plain calls start their callee; a run
    // with hooks (the debugger, trace, profile, recording) steps through it.
    if (callee->ip == 0 && callee->code && callee->block_stack.empty() && !ops::hooks_wanted(vm))
        callee->ip = ops::fresh_body_entry(*callee, *callee->code);
    // Appending first writes the records still pending from plain calls, so this one lands after
    // theirs.
    vm.call_stack.push_back(CallStackEntry{CodeName(callee->code.get()), vm.position});
    auto entered = vm_enter_frame(vm, current, std::move(callee));
    // The record just appended is the newest, so dropping it undoes this call's entry.
    if (!entered) vm.call_stack.pop_back();
    return entered;
}

Result<void, VMError> enter_code(VM& vm, FramePtr& current, compiler::CodeRef code, ClosureRef closure,
                                 TakenWords& args, std::span<const KeywordArgument> kwargs,
                                 const MethodReceiver* method_receiver) {
    FramePtr callee = frame_from_pool(vm.frame_pool, std::move(code));
    auto bound = bind_arguments(*callee, args.view(), kwargs, vm.structs());
    // Binding took over the words whether it succeeded or not; keeping them here would make the
    // destructor give their counts back twice.
    args.forget();
    if (bound && method_receiver != nullptr) {
        // Runs only after a successful binding, and its own failure leaves through the same
        // release of the frame below.
        bound = prepare_super_proxy(vm, method_receiver->receiver, method_receiver->defining_type, *callee,
                                    method_receiver->method_name);
    }
    if (!bound) {
        frame_release(vm.frame_pool, std::move(callee), vm.structs());
        return err(std::move(bound).error());
    }
    callee->closure = std::move(closure);
    return start_frame(vm, current, std::move(callee));
}

}  // namespace morvel::vm
