// FunctionTable: the VM's functions made by MakeFunction, indexed by function words (tag 7: the
// index in the low 32 bits, the slot's generation above it). Every holder of a function word
// owns one count of its entry (values/function_counts.h); an entry whose count falls to 0 is
// released (code, the Python object the code came from, closure, context) and its slot goes on
// a free list for the next function. The references that would make a cycle are held without a
// count: a named function's binding of itself, and the bindings of a block's sibling group, whose
// members are released together once none of them has a holder left.
#pragma once

#include "bytecode/code_object.h"
#include "python/ref.h"
#include "runtime/native_closure_scope.h"
#include "values/function_counts.h"
#include "values/thread_context.h"
#include "values/value.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::values {

struct FunctionEntry {
    compiler::CodeRef code;
    py::Ref code_object;  // the Python form of the code, as MakeFunction found it
    std::shared_ptr<vm::NativeClosureScope> closure;
    py::Ref context;      // empty: made without a context
    // A call site remembered this entry for its word (NameLoadAnswer): its end moves the table's
    // stamp. The ends of entries no site remembered leave the stamp, and those sites, alone.
    mutable bool site_remembered = false;
    // The mark of the word that names the entry while it lives (borrowed_callee_mark, set where
    // it is filed), which the plain calls that start its frame without the word in a register
    // store as the frame's callee word: kept as the mark, so the call copies it with no xor.
    Value borrowed_mark = Value::nil();
    Value word() const { return borrowed_callee_mark(borrowed_mark); }
    // The lowest arena offset (bytes from the arena's start) at which a plain call's frame
    // began running the entry's code without a count of it, kNotBorrowed when none did since
    // the last claim: the frames' borrowers are asked for it before the entry ends, and look at
    // the frames from their top down to this offset only. The ends of entries no frame borrowed
    // ask none.
    static constexpr std::size_t kNotBorrowed = ~std::size_t{0};
    mutable std::size_t borrow_floor = kNotBorrowed;
    bool frame_borrowed() const { return borrow_floor != kNotBorrowed; }
};

// A VM's frames that may hold a word of the table without its count (a plain call's callee
// word, borrowed while the name it was read from holds a count): `claim` hands every frame of
// `frames` that borrows `word` one count, held from then on as any callee word's, and answers
// how many it handed. Every such frame starts at or above `floor`, an arena offset.
struct FrameBorrowers {
    const void* frames = nullptr;
    uint32_t (*claim)(const void* frames, Value word, std::size_t floor) = nullptr;
};

struct FunctionTable : FunctionCounts, std::enable_shared_from_this<FunctionTable> {
    // Indexed by slot; a free slot's entry is empty.
    std::vector<FunctionEntry> entries;

    FunctionTable();
    ~FunctionTable();
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;

    // The entry a function word names; null when its index is not in the table or its entry is
    // gone.
    FunctionEntry* find(Value function) {
        return live_slot(function) != nullptr ? &entries[function.index()] : nullptr;
    }
    // Slots ever made, free ones included: function words index below it.
    size_t size() const { return entries.size(); }
    // Entries alive now (the spare entry is not one).
    size_t live() const { return entries.size() - free_slots_.size() - (spare_ != kNoSpare ? 1 : 0); }
    bool full() const { return free_slots_.empty() && entries.size() >= kMaxEntries; }

    // Files the entry in a free slot or a new one; the word returned holds the entry's one count.
    Value add(FunctionEntry entry);

    // The VMs running on this table, whose frames may borrow its words: before an entry's last
    // count ends it (or, for a sibling group, any member), each is asked for the frames that
    // borrow it, and a frame found keeps it with a count of its own.
    void add_borrowers(FrameBorrowers borrowers) { borrowers_.push_back(borrowers); }
    void remove_borrowers(const void* frames);

    // Moves on whenever an entry a call site remembered ends (its slot freed or kept spare) or
    // the entries move (the array grown), and is never one another table had: a call site that
    // found a word's live entry at one stamp may start that entry for the same word while the
    // stamp stays.
    uint64_t entries_stamp() const { return entries_stamp_; }

    // A function word keeps the top index free: all bits set there is CANARY.
    static constexpr uint64_t kMaxEntries = UINT32_MAX;

    // Group membership of a block's functions: `function` joins `group` (its closure sees the
    // group's bindings stamped after `joined`), or leaves it keeping what it sees. A group's
    // members are released together once none of them has a holder.
    void join_group(Value function, const std::shared_ptr<vm::SiblingGroup>& group, uint64_t joined,
                    std::string_view own_name);
    void leave_group(Value function);

    // The closure record of the last entry released, emptied, when it can serve a function made
    // under `parent` with `registry` (a closure made and dropped each round of a loop); else null.
    std::shared_ptr<vm::NativeClosureScope> take_spare_closure(const vm::ClosureScope* parent,
                                                               const StructRegistry* registry) {
        std::shared_ptr<vm::NativeClosureScope> spare = take_spare_closure_unemptied(parent, registry);
        if (spare) spare->empty_for_reuse();
        return spare;
    }
    // take_spare_closure for a caller that either empties the record or writes new words over
    // its entries (NativeClosureScope::recapture). Until then it holds words of the function it
    // served, none of them counted. The rest of the spare entry is let go.
    std::shared_ptr<vm::NativeClosureScope> take_spare_closure_unemptied(const vm::ClosureScope* parent,
                                                                         const StructRegistry* registry);

    // The spare entry: the last entry released whose record could serve again, kept whole in
    // its slot (code, code object, context and the record, not emptied) while the slot is marked
    // free, so no word resolves to it. A function made from the same code object under the same
    // context, parent and registry takes it back with revive_spare(): nothing is released and
    // filed again (a closure made and dropped each round of a loop). Null when there is none or
    // it does not fit.
    FunctionEntry* spare_entry_for(PyObject* code_object, PyObject* context, const vm::ClosureScope* parent,
                                   const StructRegistry* registry) {
        if (spare_ == kNoSpare) return nullptr;
        FunctionEntry& spare = entries[spare_];
        if (spare.code_object.get() != code_object || spare.context.get() != context ||
            !spare.closure->serves(parent, registry, this))
            return nullptr;
        return &spare;
    }
    // Files the entry spare_entry_for found as a live one again; the word returned holds its
    // one count. The caller has emptied or refilled its record.
    Value revive_spare() {
        return file_live(std::exchange(spare_, kNoSpare));
    }
    // Lets the spare entry go as any released entry goes (its record was written into and
    // failed half way, or it does not fit the function being made).
    void drop_spare();

private:
    // Files the entry at `index` as a live one: its slot holds one count under the current
    // generation, and its mark is that of the word returned.
    Value file_live(uint32_t index) {
        Slot& slot = slots[index];
        slot.generation &= kGenerationMask;
        slot.count = 1;
        const Value word = Value::function(index, slot.generation);
        entries[index].borrowed_mark = borrowed_callee_mark(word);
        return word;
    }
    static void last_released(FunctionCounts& counts, uint32_t index);
    static void taken_again(FunctionCounts& counts, uint32_t index);
    // Releases the entries queued in pending_; an entry whose release lets go of others queues
    // them, so a long chain of closures is released without deep native recursion.
    void release_pending();

    // The counts the frames that borrow `word` take (FrameBorrowers), 0 when none does; no
    // frame borrows the entry after.
    uint32_t claim_borrowed(Value word);
    // The members of `group`, which has no holder left, that borrowing frames keep, each given
    // its frames' counts (the group gains them as holders); false when no frame keeps one.
    bool group_kept_by_frames(vm::SiblingGroup& group);

    // Keeps the released entry as the spare one when its record can serve again: it is held by
    // nothing else and holds no counted word, so keeping it gives back nothing.
    bool keep_as_spare(uint32_t index);

    static constexpr uint32_t kNoSpare = UINT32_MAX;
    uint32_t spare_ = kNoSpare;  // see spare_entry_for
    void renew_entries_stamp();
    uint64_t entries_stamp_ = 0;
    // A spare entry's record whose slot another function took: it still serves the next one.
    std::shared_ptr<vm::NativeClosureScope> spare_closure_;
    std::vector<uint32_t> free_slots_;
    std::vector<uint64_t> pending_;  // the words of entries whose count fell to 0
    bool releasing_ = false;
    std::vector<FrameBorrowers> borrowers_;
};

// The function table of the VM running on this thread, or null.
inline FunctionTable* current_function_table() {
    return static_cast<FunctionTable*>(vm_thread_context().functions);
}

}  // namespace morvel::values
