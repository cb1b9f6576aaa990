// The StoreScope the dispatch loop finishes in its own line: the write-back of a module-level
// loop, where the word and every word it replaces carry no counts, the frame has no closure and
// the JIT neither runs nor records. It writes the local slot, the VM name map and the host's map
// entry and raises the scope-store counter, as the full StoreScope does in that case; anything
// else (a counted word, a name not yet in either map, a host without a native map) is left to
// ops::store_scope.
#pragma once

#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "values/value.h"

#include <atomic>
#include <cstdint>

namespace morvel::vm::ops {

// The scope-store counter (scope_store_count), raised here so the dispatch loop's own stores
// need no call for it.
inline std::atomic<uint64_t> scope_stores{0};
inline void count_scope_store() { scope_stores.fetch_add(1, std::memory_order_relaxed); }

// Whether the store of `v` (the top of the stack, left there) to the code's name `arg` was done.
inline bool store_scope_uncounted(VM& vm, Frame& frame, Host& host, uint32_t arg, values::Value v) {
    const compiler::CodeObject& code = *frame.code;
    if (v.is_counted() || frame.closure || vm.jit_enabled || vm.recording || arg >= code.names().size()) return false;
    NameMap* hosted = host.native_globals();
    if (hosted == nullptr) return false;
    const std::string& name = code.names()[arg];
    values::Value* named = vm.vm_globals.find_cached(name, code.name_cache(arg, compiler::NameCacheSlot::VmNames));
    if (named == nullptr || named->is_counted()) return false;
    values::Value* held = hosted->find_cached(name, code.name_cache(arg, compiler::NameCacheSlot::Host));
    if (held == nullptr || held->is_counted()) return false;
    values::Value* local = nullptr;
    if (const uint64_t* slot = code.slot_of_name(arg); slot != nullptr && *slot < frame.locals.size()) {
        local = &frame.locals[*slot];
        if (local->is_counted()) return false;
    }
    if (local != nullptr) *local = v;
    *named = v;
    count_scope_store();
    *held = v;
    return true;
}

}  // namespace morvel::vm::ops
