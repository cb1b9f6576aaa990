// NameStoreAnswer: where the short StoreScope of a module-level write-back last wrote a name, as
// one answer for both maps it writes: the VM name map's entry and the host globals' entry, with
// the two maps and the count of shape changes (name_shape_epoch) at that moment. While the count
// stays, neither map gained, lost or moved a name, so the same maps hold the name in the same
// entries and a store writes them without decoding a cache word. The code carries one per name;
// it is a cache, not part of the code's content.
#pragma once

#include "values/value.h"

#include <atomic>
#include <cstdint>

namespace morvel::compiler {

struct NameStoreAnswer {
    std::atomic<uint64_t> epoch{0};  // 0: no answer (the count starts at 1)
    std::atomic<const void*> names{nullptr};
    std::atomic<const void*> hosted{nullptr};
    std::atomic<values::Value*> named{nullptr};
    std::atomic<values::Value*> held{nullptr};
    std::atomic<uint32_t> position{0};  // the named entry's place in its map

    // Whether the answer holds for these maps at `now`; then `named`, `held` and `at` are its own.
    bool proved(uint64_t now, const void* names_now, const void* hosted_now, values::Value*& named_out,
                values::Value*& held_out, uint32_t& at) const {
        if (epoch.load(std::memory_order_relaxed) != now || names.load(std::memory_order_relaxed) != names_now ||
            hosted.load(std::memory_order_relaxed) != hosted_now)
            return false;
        named_out = named.load(std::memory_order_relaxed);
        held_out = held.load(std::memory_order_relaxed);
        at = position.load(std::memory_order_relaxed);
        return true;
    }
    // The count goes last, so a reader that sees it sees the rest (all runs hold the GIL).
    void remember(uint64_t now, const void* names_now, const void* hosted_now, values::Value* named_entry,
                  values::Value* held_entry, uint32_t at) {
        epoch.store(0, std::memory_order_relaxed);
        names.store(names_now, std::memory_order_relaxed);
        hosted.store(hosted_now, std::memory_order_relaxed);
        named.store(named_entry, std::memory_order_relaxed);
        held.store(held_entry, std::memory_order_relaxed);
        position.store(at, std::memory_order_relaxed);
        epoch.store(now, std::memory_order_release);
    }
};

}  // namespace morvel::compiler
