// NameLoadAnswer: where LoadScope last found a name, as one answer for the whole road: the entry
// it read, with the closure record and the VM name map it was read through, and the count of
// shape changes (name_shape_epoch) at that moment. While the count stays, no map of the road
// gained, lost or moved a name and no binding moved between them, so the same closure on the
// same VM finds the name in the same entry. The code carries one per name; it is a cache, not
// part of the code's content.
#pragma once

#include "values/value.h"

#include <atomic>
#include <cstdint>

namespace morvel::compiler {

struct NameLoadAnswer {
    std::atomic<uint64_t> epoch{0};  // 0: no answer (the count starts at 1)
    std::atomic<const void*> closure{nullptr};
    std::atomic<const void*> names{nullptr};
    std::atomic<const values::Value*> entry{nullptr};

    // The entry proved for this closure and name map at `now`, else null.
    const values::Value* proved(uint64_t now, const void* closure_now, const void* names_now) const {
        if (epoch.load(std::memory_order_relaxed) != now || closure.load(std::memory_order_relaxed) != closure_now ||
            names.load(std::memory_order_relaxed) != names_now)
            return nullptr;
        return entry.load(std::memory_order_relaxed);
    }
    // The count goes last, so a reader that sees it sees the rest (all runs hold the GIL).
    void remember(uint64_t now, const void* closure_now, const void* names_now, const values::Value* found) {
        epoch.store(0, std::memory_order_relaxed);
        closure.store(closure_now, std::memory_order_relaxed);
        names.store(names_now, std::memory_order_relaxed);
        entry.store(found, std::memory_order_relaxed);
        epoch.store(now, std::memory_order_release);
    }
};

}  // namespace morvel::compiler
