// The LoadScope and LoadGlobal the dispatch loop answers in its own line: a name whose cache
// words are all valid for the maps they name (the frame's closure and its sibling group, then
// the VM name map) is read straight from its entry, with no call and no look-up. A stale word,
// a name found only further out (the closure's parents, the host), a frame with a `super`
// proxy or a closure of another kind is left to ops::load_scope / ops::load_global, which look
// in the same places in the same order and fill the words for the next time.
#pragma once

#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/native_closure_scope.h"
#include "runtime/value_counts.h"
#include "values/function_counts.h"
#include "values/value.h"

#include <cstdint>

namespace morvel::vm::ops {

// The VM name map's entry the cache word proves, else null (absent or stale: the full path).
inline const values::Value* vm_name_from_cache(VM& vm, const compiler::CodeObject& code, uint32_t arg) {
    const uint32_t position = vm.vm_globals.cached_position(code.name_cache(arg, compiler::NameCacheSlot::VmNames));
    if (position >= kNameAbsent) return nullptr;
    return &vm.vm_globals.entries()[position].value;
}

// The word LoadScope would push for the code's name `arg` (borrowed), when the cache words
// alone tell it; null when the full instruction must answer.
inline const values::Value* load_scope_from_cache(VM& vm, const Frame& frame, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (arg >= code.names().size() || frame.super_proxy != nullptr) return nullptr;
    if (frame.closure) {
        const NativeClosureScope* closure = frame.closure->native();
        if (closure == nullptr) return nullptr;
        const values::Value* found = nullptr;
        switch (closure->own_or_sibling_from_cache(code.names()[arg],
                                                   code.name_cache(arg, compiler::NameCacheSlot::Closure),
                                                   code.name_cache(arg, compiler::NameCacheSlot::Siblings), found)) {
            case NativeClosureScope::Cached::Found:
                return found;
            case NativeClosureScope::Cached::Unknown:
                return nullptr;
            case NativeClosureScope::Cached::Absent:
                break;
        }
    }
    return vm_name_from_cache(vm, code, arg);
}

// LoadGlobal's word from the VM name map alone, as load_scope_from_cache.
inline const values::Value* load_global_from_cache(VM& vm, const Frame& frame, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (arg >= code.names().size()) return nullptr;
    return vm_name_from_cache(vm, code, arg);
}

// The count a loaded word takes. A function word read by this VM names an entry of its own
// table, which is the thread's current one while the VM runs: the count is taken there
// without asking the thread.
[[nodiscard]] inline Result<void, VMError> retain_loaded(VM& vm, values::StructRegistry& registry, values::Value v) {
    if (v.has_tag(values::Tag::Function)) {
        values::function_retain(*vm.function_table, v);
        return {};
    }
    return vm_value_retain(registry, v);
}

}  // namespace morvel::vm::ops
