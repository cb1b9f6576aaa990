// Filing, counting and releasing the function table's entries, and the shared fate of a block's
// sibling group.
#include "runtime/function_table.h"

#include "runtime/name_map.h"
#include "runtime/sibling_group.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace morvel::values {

namespace {

// Installs the table as this thread's function table while its entries' parts are destroyed:
// the function words their closures give back are counted in it, whichever VM runs here.
class TableInstalled {
public:
    explicit TableInstalled(FunctionCounts* table) : saved_(std::exchange(vm_thread_context().functions, table)) {}
    ~TableInstalled() { vm_thread_context().functions = saved_; }
    TableInstalled(const TableInstalled&) = delete;
    TableInstalled& operator=(const TableInstalled&) = delete;

private:
    FunctionCounts* saved_;
};

// Stamps of every table: one taken is never given again, so no two tables share one.
std::atomic<uint64_t> next_entries_stamp{1};

}  // namespace

FunctionTable::FunctionTable() {
    on_zero = &FunctionTable::last_released;
    on_revive = &FunctionTable::taken_again;
    renew_entries_stamp();
}

void FunctionTable::renew_entries_stamp() {
    entries_stamp_ = next_entries_stamp.fetch_add(1, std::memory_order_relaxed);
    // A call site's answer proves its callee by the shape count alone (NameLoadAnswer::proves_call).
    vm::advance_name_shape_epoch();
}

FunctionTable::~FunctionTable() {
    // Words given back while the entries go count nothing more.
    on_zero = nullptr;
    on_revive = nullptr;
    pending_.clear();
    TableInstalled installed(this);
    spare_ = kNoSpare;
    spare_closure_.reset();
    std::vector<FunctionEntry> gone = std::move(entries);
    gone.clear();
    FunctionCounts* self = this;
    if (vm_thread_context().functions == self) vm_thread_context().functions = nullptr;
}

Value FunctionTable::add(FunctionEntry entry) {
    // A spare entry waits for its own site's next function; any other takes its slot before
    // the table grows, and the spare's record stays for the next function made.
    if (free_slots_.empty() && spare_ != kNoSpare) {
        spare_closure_ = std::move(entries[spare_].closure);
        drop_spare();
    }
    uint32_t index;
    if (!free_slots_.empty()) {
        index = free_slots_.back();
        free_slots_.pop_back();
        entries[index] = std::move(entry);
    } else {
        index = static_cast<uint32_t>(entries.size());
        const FunctionEntry* before = entries.data();
        entries.push_back(std::move(entry));
        if (entries.data() != before) renew_entries_stamp();
        slots.push_back(Slot{0, 0});
    }
    return file_live(index);
}

void FunctionTable::last_released(FunctionCounts& counts, uint32_t index) {
    auto& table = static_cast<FunctionTable&>(counts);
    FunctionEntry& entry = table.entries[index];
    const Value word = Value::function(index, table.slots[index].generation);
    // A frame that runs the entry without a count keeps it, now with one.
    if (entry.frame_borrowed()) {
        if (const uint32_t claimed = table.claim_borrowed(word)) {
            table.slots[index].count = claimed;
            return;
        }
    }
    vm::SiblingGroup* group = entry.closure ? entry.closure->siblings().get() : nullptr;
    if (group == nullptr) {
        // The usual end of a closure made per round: kept whole, nothing given back, so no
        // table needs installing.
        if (!table.releasing_ && table.pending_.empty() && table.keep_as_spare(index)) return;
        table.pending_.push_back(word.bits);
    } else {
        // A member stays while another member has a holder: their bindings of each other hold
        // no counts.
        if (!group->lose_holder() || table.group_kept_by_frames(*group)) return;
        for (Value member : group->members()) table.pending_.push_back(member.bits);
    }
    table.release_pending();
}

void FunctionTable::taken_again(FunctionCounts& counts, uint32_t index) {
    auto& table = static_cast<FunctionTable&>(counts);
    FunctionEntry& entry = table.entries[index];
    if (entry.closure && entry.closure->siblings()) entry.closure->siblings()->gain_holder();
}

void FunctionTable::remove_borrowers(const void* frames) {
    std::erase_if(borrowers_, [frames](const FrameBorrowers& borrowers) { return borrowers.frames == frames; });
}

uint32_t FunctionTable::claim_borrowed(Value word) {
    const FunctionEntry& entry = entries[word.index()];
    const std::size_t floor = std::exchange(entry.borrow_floor, FunctionEntry::kNotBorrowed);
    uint32_t claimed = 0;
    for (const FrameBorrowers& borrowers : borrowers_) claimed += borrowers.claim(borrowers.frames, word, floor);
    return claimed;
}

bool FunctionTable::group_kept_by_frames(vm::SiblingGroup& group) {
    bool kept = false;
    for (Value member : group.members()) {
        Slot* slot = live_slot(member);
        if (slot == nullptr || slot->count != 0 || !entries[member.index()].frame_borrowed()) continue;
        if (const uint32_t claimed = claim_borrowed(member)) {
            slot->count = claimed;
            group.gain_holder();
            kept = true;
        }
    }
    return kept;
}

void FunctionTable::release_pending() {
    if (releasing_) return;
    releasing_ = true;
    TableInstalled installed(this);
    while (!pending_.empty()) {
        const Value word = Value::from_bits(pending_.back());
        pending_.pop_back();
        Slot* slot = live_slot(word);
        // Queued twice, or taken again while others were released.
        if (slot == nullptr || slot->count != 0) continue;
        const uint32_t index = word.index();
        if (keep_as_spare(index)) continue;
        FunctionEntry gone = std::move(entries[index]);
        entries[index] = FunctionEntry{};
        slot->generation = ((slot->generation + 1) & kGenerationMask) | kFreeMark;
        if (gone.site_remembered) renew_entries_stamp();
        free_slots_.push_back(index);
        // `gone` ends here: its closure gives back the words it held, which may queue more.
    }
    releasing_ = false;
}

bool FunctionTable::keep_as_spare(uint32_t index) {
    // One entry is kept for the next function made: allocating and filling a record anew, and
    // filing and releasing the entry's parts, is most of what a closure made per round costs.
    if (spare_ != kNoSpare || spare_closure_) return false;
    const FunctionEntry& entry = entries[index];
    if (!entry.closure || entry.closure.use_count() != 1 || !entry.closure->can_serve_again()) return false;
    Slot& slot = slots[index];
    slot.generation = ((slot.generation + 1) & kGenerationMask) | kFreeMark;
    // Kept whole, it may live again under a new word: as an entry no site remembered.
    if (std::exchange(entry.site_remembered, false)) renew_entries_stamp();
    spare_ = index;
    return true;
}

std::shared_ptr<vm::NativeClosureScope> FunctionTable::take_spare_closure_unemptied(const vm::ClosureScope* parent,
                                                                                    const StructRegistry* registry) {
    if (spare_closure_) {
        if (!spare_closure_->serves(parent, registry, this)) return nullptr;
        return std::move(spare_closure_);
    }
    if (spare_ == kNoSpare || !entries[spare_].closure->serves(parent, registry, this)) return nullptr;
    std::shared_ptr<vm::NativeClosureScope> record = std::move(entries[spare_].closure);
    drop_spare();
    return record;
}

void FunctionTable::drop_spare() {
    if (spare_ == kNoSpare) return;
    const uint32_t index = std::exchange(spare_, kNoSpare);
    // Its slot is marked free already; the parts go as a released entry's do.
    FunctionEntry gone = std::move(entries[index]);
    entries[index] = FunctionEntry{};
    free_slots_.push_back(index);
    TableInstalled installed(this);
    gone = FunctionEntry{};
}

void FunctionTable::join_group(Value function, const std::shared_ptr<vm::SiblingGroup>& group, uint64_t joined,
                               std::string_view own_name) {
    FunctionEntry* entry = find(function);
    if (entry == nullptr || !entry->closure) return;
    entry->closure->join(group, joined, own_name);
    group->add_member(function, live_slot(function)->count > 0);
    // What it captured of the group's other members would keep the group alive from inside:
    // the group keeps them now, without those counts.
    std::vector<std::pair<std::string, Value>> members;
    for (const vm::NameMap::Entry& captured : entry->closure->captured().entries()) {
        FunctionEntry* other = captured.value.is_function() ? find(captured.value) : nullptr;
        if (other == nullptr || captured.value == function || !other->closure || other->closure->siblings() != group)
            continue;
        if (entry->closure->is_uncounted(captured.name, captured.value)) continue;
        members.emplace_back(captured.name, captured.value);
    }
    for (const auto& [name, member] : members) {
        entry->closure->hold_uncounted(name, member);
        function_release(*this, member);
    }
}

void FunctionTable::leave_group(Value function) {
    FunctionEntry* entry = find(function);
    if (entry == nullptr || !entry->closure || !entry->closure->siblings()) return;
    std::shared_ptr<vm::SiblingGroup> group = entry->closure->siblings();
    // What it keeps seeing becomes counted bindings of its own before it stops counting as a
    // member, so nothing it sees is released here.
    entry->closure->leave_siblings();
    Slot* slot = live_slot(function);
    const bool held = slot->count > 0;
    // Out of the group, a function nothing else holds (no frame that borrows it either) has no
    // reason to stay.
    if (!held && (!entry->frame_borrowed() || (slot->count = claim_borrowed(function)) == 0))
        pending_.push_back(function.bits);
    if (group->remove_member(function, held) && !group_kept_by_frames(*group))
        for (Value member : group->members()) pending_.push_back(member.bits);
    release_pending();
}

}  // namespace morvel::values
