// FunctionCounts: how many holders each entry of a VM's function table has. Function words
// (tag 7) carry the entry's index in their low 32 bits and the slot's generation above it, so a
// word kept past its entry's end no longer matches the slot, even once the slot is reused: such
// a stale word takes and gives back nothing here, and the table does not resolve it. The table
// itself (code, closure, context) lives with the VM; this part is what every holder of a word
// touches when it copies or drops one, and it stays in this layer so struct fields and other
// value-layer holders count function words like the rest.
#pragma once

#include "values/value.h"

#include <cstdint>
#include <vector>

namespace morvel::values {

// A function word's mark, held by a frame that borrows the word without a count: the same bits
// under the symbol tag, so every release passes it by (as it passes nil). Symbols keep their
// index in the low 32 bits, and no frame holds one as its callee word. Its own inverse.
constexpr Value borrowed_callee_mark(Value function) {
    return Value::from_bits(function.bits ^ (layout::tag_bits(Tag::Function) ^ layout::tag_bits(Tag::Symbol)));
}

struct FunctionCounts {
    struct Slot {
        uint32_t count = 0;
        // The generation of the live entry; a free slot has kFreeMark set, which no word carries.
        uint32_t generation = 0;
    };
    static constexpr uint32_t kGenerationMask = 0x7FFF;  // the 15 payload bits above the index
    static constexpr uint32_t kFreeMark = 0x8000;

    std::vector<Slot> slots;
    // Called when a live entry's count falls to 0, and when one at 0 is taken again (an entry a
    // sibling group keeps without a count of its own).
    void (*on_zero)(FunctionCounts& table, uint32_t index) = nullptr;
    void (*on_revive)(FunctionCounts& table, uint32_t index) = nullptr;

    // The live slot the word names, else null.
    Slot* live_slot(Value function) {
        const uint32_t index = function.index();
        if (index >= slots.size()) return nullptr;
        Slot& slot = slots[index];
        return slot.generation == function.function_generation() ? &slot : nullptr;
    }
};

// function_retain for a word already found to name a live entry: no look-up, only the count (an
// entry kept at 0 is taken again, its revival told to the table).
inline void function_retain_live(FunctionCounts& table, Value function) {
    const uint32_t index = function.index();
    if (table.slots[index].count++ == 0 && table.on_revive != nullptr) table.on_revive(table, index);
}

// Takes one more count of the word's entry; a word that names no live entry changes nothing.
inline void function_retain(FunctionCounts& table, Value function) {
    if (table.live_slot(function) == nullptr) return;
    function_retain_live(table, function);
}

// Gives back one count; the entry's end is the table's business once none is left.
inline void function_release(FunctionCounts& table, Value function) {
    FunctionCounts::Slot* slot = table.live_slot(function);
    if (slot == nullptr || slot->count == 0) return;
    if (--slot->count == 0 && table.on_zero != nullptr) table.on_zero(table, function.index());
}

// function_release for a word whose holder owns one of its entry's counts, taken when the word
// named a live entry: an entry ends only once its count is 0, so the slot is still the word's and
// holds at least that count. No look-up, no generation to compare.
inline void function_release_held(FunctionCounts& table, Value function) {
    const uint32_t index = function.index();
    if (--table.slots[index].count == 0 && table.on_zero != nullptr) table.on_zero(table, index);
}

}  // namespace morvel::values
