// LoadScope, StoreScope and LoadGlobal: names looked up through the frame's closure, the VM name
// map and the host, and the truth test of words that need more than a tag test. Each place keeps
// a word of the code's name cache per name, so a name found (or missed) there before costs one
// comparison while that place keeps its shape.
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/module_name_rebind.h"
#include "exec/vm/scope_store_fast.h"
#include "exec/vm/scope_store_handles.h"
#include "python/ref.h"
#include "runtime/native_closure_scope.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/value_ops.h"

#include <atomic>
#include <string>

namespace morvel::vm::ops {

using compiler::NameCacheSlot;

namespace {

// Pushes a copy of a borrowed word, taking its own count.
Result<void, VMError> push_copy(VM& vm, Frame& frame, values::Value v) {
    MORVEL_TRY(vm_value_retain(vm.structs(), v));
    frame.stack.push(v);
    return {};
}

}  // namespace

Result<const std::string*, VMError> code_name(const Frame& frame, uint32_t arg) {
    const auto& names = frame.code->names();
    if (arg >= names.size()) {
        return err(VMError::runtime_error("invalid name index " + std::to_string(arg) +
                                          " (names len=" + std::to_string(names.size()) + ")"));
    }
    return &names[arg];
}

uint64_t scope_store_count() { return scope_stores.load(std::memory_order_relaxed); }

Result<void, VMError> load_scope(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (arg >= code.names().size()) return err(std::move(code_name(frame, arg)).error());
    const std::string& text = code.names()[arg];
    if (frame.super_proxy != nullptr && text == "super") {
        auto proxy = value_from_python(frame.super_proxy);
        if (!proxy) return err(std::move(proxy).error());
        frame.stack.push(*proxy);
        return {};
    }
    if (frame.closure) {
        if (auto own = frame.closure->find_own_or_sibling_cached(text, code.name_cache(arg, NameCacheSlot::Closure),
                                                                  code.name_cache(arg, NameCacheSlot::Siblings)))
            return push_copy(vm, frame, *own);
        // The enclosing functions' locals come before the module's names of the same text.
        if (const NativeClosureScope* record = frame.closure->native(); record && record->has_enclosing_locals()) {
            if (const values::Value* enclosing = record->enclosing_entry(text)) return push_copy(vm, frame, *enclosing);
        }
    }
    if (const values::Value* named = vm.vm_globals.find_cached(text, code.name_cache(arg, NameCacheSlot::VmNames)))
        return push_copy(vm, frame, *named);
    if (frame.closure) {
        if (auto chained = frame.closure->find_cached(text, code.name_cache(arg, NameCacheSlot::Closure),
                                                      code.name_cache(arg, NameCacheSlot::Host)))
            return push_copy(vm, frame, *chained);
    }
    auto global = host.get_global_cached(text, code.name_cache(arg, NameCacheSlot::Host));
    if (!global) return err(std::move(global).error());
    if (!*global) return err(VMError::name_error(text));
    return push_copy(vm, frame, **global);
}

namespace {

// StoreScope in full; the dispatch loop finishes the stores of uncounted words itself
// (scope_store_fast.h).
Result<void, VMError> store_scope_general(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    const std::string& text = code.names()[arg];
    values::StructRegistry& registry = vm.structs();
    const uint64_t* slot = code.slot_of_name(arg);
    NameCacheWord& vm_cache = code.name_cache(arg, NameCacheSlot::VmNames);

    values::Value v = frame.stack.pop_or_nil();
    Result<void, VMError> fault;
    auto keep_first = [&fault](Result<void, VMError> step) {
        if (!step && fault.ok()) fault = std::move(step);
    };

    // The local slot takes over the stack's count; every other holder takes its own.
    bool in_slot = false;
    if (slot != nullptr) {
        LocalWindow& locals = frame.locals;
        if (vm.jit_enabled) {
            if (*slot >= locals.size()) frame_extend_locals(frame, *slot + 1);
            keep_first(vm_value_release(registry, locals[*slot]));
            locals[*slot] = v;
            in_slot = true;
        } else if (*slot < locals.size() && locals[*slot] != v) {
            keep_first(vm_value_release(registry, locals[*slot]));
            locals[*slot] = v;
            in_slot = true;
        }
    }

    bool taken_by_closure = false;
    if (frame.closure && frame.closure->find(text)) {
        keep_first(frame.closure->resolve(text, v));
        taken_by_closure = true;
    }

    // A program's name is in the VM name map: the host is told too, also when the closure took
    // the store, so a host read after a Python call (resync_locals) finds the value just stored.
    bool to_host = !taken_by_closure;
    // Whether the stack's count went to a holder (the slot, or the VM name map's entry).
    bool stack_count_kept = in_slot;
    if (values::Value* named = vm.vm_globals.find_cached(text, vm_cache)) {
        const uint32_t position = vm.vm_globals.cached_position(vm_cache);
        hide_replaced_sibling_binding(vm.functions(), text, *named, v);
        // The stack's count goes to the entry when the slot did not take it (a module-level
        // write-back, whose StoreLocal wrote the slot first): no count taken here and given back
        // at the end. The slot or the entry holds the word until the host has its own count.
        if (in_slot) keep_first(vm_value_retain(registry, v));
        keep_first(vm_value_release(registry, *named));
        *named = v;
        stack_count_kept = true;
        if (!mirrors_into_outer_frame(vm, frame, slot)) vm.vm_globals.note_write(position);
        to_host = true;
    } else if (!taken_by_closure) {
        if (in_slot) keep_first(vm_value_retain(registry, v));
        vm.vm_globals.append_cached(text, v, vm_cache);
        stack_count_kept = true;
        // A name another holder makes is news to the outermost frame's slot of that name.
        if (!mirrors_into_outer_frame(vm, frame, slot)) vm.vm_globals.note_write(vm.vm_globals.size() - 1);
    }
    count_scope_store();

    if (to_host) keep_first(host.set_global_cached(text, v, code.name_cache(arg, NameCacheSlot::Host)));
    if (!stack_count_kept) keep_first(vm_value_release(registry, v));
    return fault;
}

}  // namespace

Result<void, VMError> store_scope(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (arg >= code.names().size()) return err(std::move(code_name(frame, arg)).error());
    if (store_scope_handle_write_back(vm, frame, host, arg)) return {};
    return store_scope_general(vm, frame, host, arg);
}

Result<void, VMError> load_global(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (arg >= code.names().size()) return err(std::move(code_name(frame, arg)).error());
    const std::string& text = code.names()[arg];
    if (const values::Value* named = vm.vm_globals.find_cached(text, code.name_cache(arg, NameCacheSlot::VmNames)))
        return push_copy(vm, frame, *named);
    auto global = host.get_global_cached(text, code.name_cache(arg, NameCacheSlot::Host));
    if (!global) return err(std::move(global).error());
    if (!*global) return err(VMError::name_error(text));
    return push_copy(vm, frame, **global);
}

Result<bool, VMError> truthy_slow(values::Value v) {
    auto truth = values::value_truthy(v);
    if (truth) return *truth;
    return err(value_fault_error(truth.error()));
}

}  // namespace morvel::vm::ops
