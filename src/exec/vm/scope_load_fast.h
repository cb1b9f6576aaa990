// The LoadScope and LoadGlobal the dispatch loop answers in its own line: a name whose cache words
// are all valid for the maps they name (the frame's closure and its sibling group, the records of
// the functions enclosing it, the VM name map, then the host's globals map) is read straight from
// its entry, with no call and no look-up. A stale word, a name found only further along the chain
// of enclosing closures, a host without a native globals map, a nil global, a frame with a `super`
// proxy or a closure of another kind is left to ops::load_scope / ops::load_global, which look in
// the same places in the same order and fill the words for the next time.
#pragma once

#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/native_closure_scope.h"
#include "runtime/value_counts.h"
#include "values/function_counts.h"
#include "values/value.h"

#include <cstdint>

// The loads are answered in the dispatch loop's own line: a call would cost the loop its registers.
#if defined(__GNUC__)
#define MORVEL_NAME_LOAD_INLINE [[gnu::always_inline]] inline
#else
#define MORVEL_NAME_LOAD_INLINE inline
#endif

namespace morvel::vm::ops {

// The host globals' entry the name's host cache word proves, else null: absent, stale, or nil
// (which the full path answers, since a chain that finds nil goes on to the host).
MORVEL_NAME_LOAD_INLINE const values::Value* host_name_from_cache(const NameMap* globals, const compiler::CodeObject& code,
                                                 uint32_t arg) {
    if (globals == nullptr) return nullptr;
    const uint32_t position = globals->cached_position(code.name_cache(arg, compiler::NameCacheSlot::Host));
    if (position >= kNameAbsent) return nullptr;
    const values::Value* found = &globals->entries()[position].value;
    return found->is_nil() ? nullptr : found;
}

// The VM name map's entry the cache word proves; when the word proves the name absent there, the
// entry of `further` (the map looked in next), else null.
MORVEL_NAME_LOAD_INLINE const values::Value* vm_or_host_name_from_cache(VM& vm, const compiler::CodeObject& code, uint32_t arg,
                                                       const NameMap* further) {
    const uint32_t position = vm.vm_globals.cached_position(code.name_cache(arg, compiler::NameCacheSlot::VmNames));
    if (position < kNameAbsent) return &vm.vm_globals.entries()[position].value;
    if (position == kNameStale) return nullptr;
    return host_name_from_cache(further, code, arg);
}

// The word LoadScope would push for the code's name `arg` (borrowed), when the cache words
// alone tell it; null when the full instruction must answer. Between the closure's own map and
// the VM name map come the records of the enclosing functions made in functions (their locals);
// after the VM name map the rest of the chain is looked along, then the host: served here only
// when that rest is the host's globals (a closure made at top level), or the frame has no closure.
//
// In a closure's frame the whole answer is remembered first (NameLoadAnswer): an entry of the
// closure's own map, of its sibling group, of an enclosing record, of the VM name map or of the
// host's globals its chain ends in (a builtin read in a key), proved by one comparison of the
// shape count while the frame runs the same closure on the same VM (a captured word or a global
// turning nil, which sends the load on, moves the count too). The host's entry is the one its
// record's parent views, which the full road reads first whatever host runs the code; a nil
// global, which that road asks the running host for, is never remembered.
//
// load_named_scope_from_cache is the same for an `arg` the code is known to have (a ScopeCall
// group's, which the run form makes only for such a name).
// What a NameLoadAnswer keeps for the VM name map it was read through: the VM itself, whose member
// the map is, so the two name each other; the proof compares it with the loop's VM register and
// keeps no address of the map.
inline const void* answer_names(const VM& vm) { return &vm; }

MORVEL_NAME_LOAD_INLINE const values::Value* load_named_scope_from_cache(VM& vm, const Frame& frame, Host& host, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (frame.super_proxy != nullptr) return nullptr;
    if (frame.closure) {
        compiler::NameLoadAnswer& answer = code.name_load_answer(arg);
        const uint64_t now = name_shape_epoch();
        const ClosureScope* record = frame.closure.get();
        if (const values::Value* known = answer.proved(now, record, answer_names(vm))) return known;
        const NativeClosureScope* closure = record->native();
        if (closure == nullptr) return nullptr;
        const values::Value* found = nullptr;
        switch (closure->own_or_sibling_from_cache(code.names()[arg],
                                                   code.name_cache(arg, compiler::NameCacheSlot::Closure),
                                                   code.name_cache(arg, compiler::NameCacheSlot::Siblings), found)) {
            case NativeClosureScope::Cached::Found:
                answer.remember(now, record, answer_names(vm), found);
                return found;
            case NativeClosureScope::Cached::Unknown:
                return nullptr;
            case NativeClosureScope::Cached::Absent:
                break;
        }
        // A closure made inside a function made inside a function: the enclosing records come
        // next, looked up by text (the answer remembered then makes that the rare road).
        if (closure->has_enclosing_locals()) {
            if ((found = closure->enclosing_entry(code.names()[arg])) != nullptr) {
                answer.remember(now, record, answer_names(vm), found);
                return found;
            }
        }
        const uint32_t position = vm.vm_globals.cached_position(code.name_cache(arg, compiler::NameCacheSlot::VmNames));
        if (position < kNameAbsent) {
            found = &vm.vm_globals.entries()[position].value;
            answer.remember(now, record, answer_names(vm), found);
            return found;
        }
        if (position == kNameStale) return nullptr;
        // The host's globals the closure's chain ends in: the record's parent is fixed, and so is
        // the map it views, whose changes of shape and nil turns move the count.
        const ClosureRef& parent = closure->parent();
        found = host_name_from_cache(parent ? parent->global_names() : nullptr, code, arg);
        if (found != nullptr) answer.remember(now, record, answer_names(vm), found);
        return found;
    }
    return vm_or_host_name_from_cache(vm, code, arg, host.native_globals());
}

MORVEL_NAME_LOAD_INLINE const values::Value* load_scope_from_cache(VM& vm, const Frame& frame, Host& host, uint32_t arg) {
    if (arg >= frame.code->names().size()) return nullptr;
    return load_named_scope_from_cache(vm, frame, host, arg);
}

// The entry of the code's name `arg` that LoadScope's remembered answer proves for the frame, else
// null: the first thing LoadScope itself asks in a closure's frame, for the groups that read a
// captured value with no load of their own.
MORVEL_NAME_LOAD_INLINE const values::Value* proved_named_scope_entry(const VM& vm, const Frame& frame,
                                                                      const compiler::NameLoadAnswer& answer) {
    if (!frame.closure || frame.super_proxy != nullptr) return nullptr;
    return answer.proved(name_shape_epoch(), frame.closure.get(), answer_names(vm));
}
MORVEL_NAME_LOAD_INLINE const values::Value* proved_named_scope_entry(const VM& vm, const Frame& frame, uint32_t arg) {
    return proved_named_scope_entry(vm, frame, frame.code->name_load_answer(arg));
}
MORVEL_NAME_LOAD_INLINE const values::Value* proved_scope_entry(const VM& vm, const Frame& frame, uint32_t arg) {
    if (arg >= frame.code->names().size()) return nullptr;
    return proved_named_scope_entry(vm, frame, arg);
}

// LoadGlobal's word from the VM name map, then the host's globals map, as load_scope_from_cache.
MORVEL_NAME_LOAD_INLINE const values::Value* load_global_from_cache(VM& vm, const Frame& frame, Host& host, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (arg >= code.names().size()) return nullptr;
    return vm_or_host_name_from_cache(vm, code, arg, host.native_globals());
}

// The count a loaded word takes. A function word read by this VM names an entry of its own
// table, which is the thread's current one while the VM runs: the count is taken there
// without asking the thread, and told by its tag alone before the general counted test.
[[nodiscard]] MORVEL_NAME_LOAD_INLINE Result<void, VMError> retain_loaded(VM& vm, values::StructRegistry& registry,
                                                                         values::Value v) {
    if (v.has_tag(values::Tag::Function)) {
        values::function_retain(*vm.function_table, v);
        return {};
    }
    return vm_value_retain(registry, v);
}

}  // namespace morvel::vm::ops
