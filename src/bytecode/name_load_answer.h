// NameLoadAnswer: where LoadScope last found a name, as one answer for the whole road: the entry
// it read, with the closure record and the VM name map it was read through, and the count of
// shape changes (name_shape_epoch) at that moment. While the count stays, no map of the road
// gained, lost or moved a name and no binding moved between them, so the same closure on the
// same VM finds the name in the same entry. The code carries one per name; it is a cache, not
// part of the code's content.
//
// Beside it, the callee a call group of the name last started plainly: the word it read, the
// count of arguments the word's code takes as they lie, the function-table entry the word named
// and the table's stamp at that moment (FunctionTable::entries_stamp). The stamp moves whenever
// an entry a site remembered ends or the entries move, and no two tables ever share one, so
// while it stays the same word still names that live entry with the same code, whatever binding
// it was read from.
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

    std::atomic<uint64_t> callee_stamp{0};  // 0: no callee (stamps start at 1)
    std::atomic<uint64_t> callee_word{0};
    std::atomic<const void*> callee_entry{nullptr};
    std::atomic<uint64_t> callee_arg{0};

    // The entry remembered for the word's bits called with `arg` arguments while its table's
    // stamp is `stamp`, else null.
    const void* proved_callee(uint64_t word, uint64_t arg, uint64_t stamp) const {
        if (callee_word.load(std::memory_order_relaxed) != word ||
            callee_stamp.load(std::memory_order_relaxed) != stamp || callee_arg.load(std::memory_order_relaxed) != arg)
            return nullptr;
        return callee_entry.load(std::memory_order_relaxed);
    }
    // Whether the word's bits are the remembered callee's while its table's stamp is `stamp`:
    // that entry has not ended since, so the word names it live, whatever it is called with.
    bool proves_live_callee(uint64_t word, uint64_t stamp) const {
        return callee_word.load(std::memory_order_relaxed) == word &&
               callee_stamp.load(std::memory_order_relaxed) == stamp;
    }
    void remember_callee(uint64_t word, uint64_t arg, uint64_t stamp, const void* entry) {
        callee_stamp.store(0, std::memory_order_relaxed);
        callee_word.store(word, std::memory_order_relaxed);
        callee_arg.store(arg, std::memory_order_relaxed);
        callee_entry.store(entry, std::memory_order_relaxed);
        callee_stamp.store(stamp, std::memory_order_release);
    }
};

}  // namespace morvel::compiler
