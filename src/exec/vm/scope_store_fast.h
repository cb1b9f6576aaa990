// The StoreScope the dispatch loop finishes in its own line: the write-back of a module-level
// loop, where the word and every word it replaces carry no counts, the frame has no closure and
// the JIT neither runs nor records. It writes the local slot, the VM name map and the host's map
// entry and raises the scope-store counter, as the full StoreScope does in that case; anything
// else (a counted word, a name not yet in either map or not remembered for the map's present
// shape, a host without a native map) is left to ops::store_scope, which remembers it. Both
// entries found are kept in the code's NameStoreAnswer, proved by the count of shape changes.
#pragma once

#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "values/value.h"

#include <atomic>
#include <cstdint>

// The store is finished in the dispatch loop's own line: a call would cost the loop its registers.
#if defined(__GNUC__)
#define MORVEL_NAME_STORE_INLINE [[gnu::always_inline]] inline
#else
#define MORVEL_NAME_STORE_INLINE inline
#endif

namespace morvel::vm::ops {

// Whether the word holds a count: an int, the commonest word a loop writes back, is told by one
// tag compare before the general test.
inline bool carries_count(values::Value w) { return !w.is_int() && w.is_counted(); }

// The entry the cache word proves in `map` without a look-up; null when the word is stale or
// proves the name absent, which the full store then looks up and remembers.
inline values::Value* proved_entry(NameMap& map, const NameCacheWord& cache) {
    const uint32_t position = map.cached_position(cache);
    return position < kNameAbsent ? &map.entries()[position].value : nullptr;
}

// The scope-store counter (scope_store_count), raised here so the dispatch loop's own stores
// need no call for it. One for the process, since a store made by a function of the program run
// on another thread must still be seen by the frame whose Python call waited for it. Every store
// runs holding the GIL, which orders them, so a load and a store suffice where a locked add
// would cost each store of a hot loop.
inline std::atomic<uint64_t> scope_stores{0};
inline void count_scope_store() {
    scope_stores.store(scope_stores.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Whether a store to the VM name map leaves the outermost frame's mirrored local of the name
// holding the same word (the slot `slot` of the frame's code, written by the same store, or
// null): such a store keeps that frame's pairs equal, every other one is noted on the map
// (module_scope_pairs.h).
inline bool mirrors_into_outer_frame(const VM& vm, const Frame& frame, const uint64_t* slot) {
    return slot != nullptr && *slot < frame.locals.size() && vm.frames.empty() && vm.outer_frame_mirrors_names;
}

// The VM name map's entry and the host's native map's entry of the code's name `arg` (a name of
// `code`), from the code's remembered answer while no map changed shape since it was found (one
// count and two maps compared), else from the two cache words, which then fill it; false for a
// host without a native map or when the words prove no entry.
MORVEL_NAME_STORE_INLINE bool proved_store_entries(VM& vm, const compiler::CodeObject& code, Host& host,
                                                   uint32_t arg, values::Value*& named, values::Value*& held,
                                                   uint32_t& position) {
    NameMap* hosted = host.native_globals();
    if (hosted == nullptr) return false;
    compiler::NameStoreAnswer& answer = code.name_store_answer(arg);
    const uint64_t now = name_shape_epoch();
    if (answer.proved(now, &vm.vm_globals, hosted, named, held, position)) [[likely]] return true;
    const NameCacheWord& named_cache = code.name_cache(arg, compiler::NameCacheSlot::VmNames);
    named = proved_entry(vm.vm_globals, named_cache);
    if (named == nullptr) return false;
    held = proved_entry(*hosted, code.name_cache(arg, compiler::NameCacheSlot::Host));
    if (held == nullptr) return false;
    // The cache word proved the entry above, so it names the entry's position.
    position = vm.vm_globals.cached_position(named_cache);
    answer.remember(now, &vm.vm_globals, hosted, named, held, position);
    return true;
}

// Whether the store of `v` (the top of the stack, left there) to the code's name `arg` was done.
// The two entries come from the code's remembered answer while no map changed shape since it was
// found (one count and two maps compared), else from the two cache words, which then fill it.
MORVEL_NAME_STORE_INLINE bool store_scope_uncounted(VM& vm, Frame& frame, Host& host, uint32_t arg, values::Value v) {
    const compiler::CodeObject& code = *frame.code;
    if (carries_count(v) || frame.closure || vm.jit_enabled || vm.recording || arg >= code.names().size()) return false;
    values::Value* named;
    values::Value* held;
    uint32_t position;
    if (!proved_store_entries(vm, code, host, arg, named, held, position)) return false;
    if (carries_count(*named) || carries_count(*held)) return false;
    values::Value* local = nullptr;
    if (const uint64_t* slot = code.slot_of_name(arg); slot != nullptr && *slot < frame.locals.size()) {
        local = &frame.locals[*slot];
        if (carries_count(*local)) return false;
    }
    if (local != nullptr) {
        *local = v;
        if (!vm.frames.empty() || !vm.outer_frame_mirrors_names) vm.vm_globals.note_write(position);
    } else {
        vm.vm_globals.note_write(position);
    }
    *named = v;
    count_scope_store();
    *held = v;
    return true;
}

}  // namespace morvel::vm::ops
