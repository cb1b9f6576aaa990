// NameTable: an insertion-ordered hash table from Name to a payload, the one structure behind a
// scope's bindings and its per-frame name sets.
//
// Entries sit densely in insertion order; an open-addressing index (linear probing, no
// tombstones) is built once the table outgrows a short linear scan, so that tiny per-frame sets
// cost no index at all. Removal is a swap removal: the last entry moves into the removed
// entry's position, which is the order that scopes make visible.
//
// Exception safety: reserve_one() does every allocation that the next append needs, so callers
// that change several structures together can allocate first and then change nothing that
// can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "exec/tree/name.h"

namespace morvel::scope {

// Grows a vector ahead of one push_back (amortised doubling), so the push cannot throw.
template <class T>
void reserve_one_more(std::vector<T>& items) {
    if (items.size() == items.capacity()) items.reserve(items.empty() ? 4 : items.capacity() * 2);
}

template <class Payload>
class NameTable {
public:
    struct Entry {
        Name name;
        Payload payload;
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    std::span<const Entry> entries() const noexcept { return entries_; }
    Entry& at(std::size_t position) noexcept { return entries_[position]; }
    const Entry& at(std::size_t position) const noexcept { return entries_[position]; }

    // The position of `name`, or npos.
    std::size_t find(const Name& name) const noexcept {
        if (index_.empty()) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i].name == name) return i;
            }
            return npos;
        }
        std::size_t mask = index_.size() - 1;
        for (std::size_t slot = home(name.hash(), mask);; slot = (slot + 1) & mask) {
            std::int32_t position = index_[slot];
            if (position < 0) return npos;
            if (entries_[static_cast<std::size_t>(position)].name == name) return static_cast<std::size_t>(position);
        }
    }
    bool contains(const Name& name) const noexcept { return find(name) != npos; }

    // Makes room for one more entry (entries and index), so that the next append cannot fail.
    void reserve_one() {
        reserve_one_more(entries_);
        std::size_t wanted = entries_.size() + 1;
        if (index_.empty()) {
            if (wanted > kLinearLimit) rebuild_index(index_size_for(wanted));
        } else if (wanted * 2 > index_.size()) {
            rebuild_index(index_.size() * 2);
        }
    }

    // Appends `name`, which must not be in the table; returns the new entry.
    Entry& append(Name name, Payload payload) {
        reserve_one();
        std::size_t position = entries_.size();
        entries_.push_back(Entry{std::move(name), std::move(payload)});
        if (!index_.empty()) place(position);
        return entries_.back();
    }

    // Adds `name` unless it is there; true when it was added.
    bool insert(const Name& name)
        requires std::is_default_constructible_v<Payload>
    {
        if (contains(name)) return false;
        append(name.clone(), Payload{});
        return true;
    }

    // Removes the entry at `position` by moving the last entry into its place; returns the
    // removed payload (the caller decides when to release what it holds).
    Payload swap_remove(std::size_t position) noexcept {
        Payload removed = std::move(entries_[position].payload);
        std::size_t last = entries_.size() - 1;
        if (!index_.empty()) {
            erase_slot(slot_of(position));
            if (position != last) index_[slot_of(last)] = static_cast<std::int32_t>(position);
        }
        if (position != last) entries_[position] = std::move(entries_[last]);
        entries_.pop_back();
        return removed;
    }

    // Empties the table; the entry storage is kept for reuse, the index is given up.
    void clear() noexcept {
        entries_.clear();
        index_.clear();
    }

    // Empties the table and gives its memory back when it had grown beyond `keep` entries.
    void clear_and_trim(std::size_t keep) noexcept {
        if (entries_.capacity() > keep) {
            std::vector<Entry>().swap(entries_);
            std::vector<std::int32_t>().swap(index_);
        } else {
            clear();
        }
    }

private:
    static constexpr std::size_t kLinearLimit = 8;

    static std::size_t home(Py_hash_t hash, std::size_t mask) noexcept { return static_cast<std::size_t>(hash) & mask; }

    static std::size_t index_size_for(std::size_t entries) noexcept {
        std::size_t size = 16;
        while (size < entries * 2) size *= 2;
        return size;
    }

    // Builds a fresh index of `size` slots; the old one stays intact if the allocation fails.
    void rebuild_index(std::size_t size) {
        std::vector<std::int32_t> fresh(size, -1);
        index_.swap(fresh);
        for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
    }

    void place(std::size_t position) noexcept {
        std::size_t mask = index_.size() - 1;
        std::size_t slot = home(entries_[position].name.hash(), mask);
        while (index_[slot] >= 0) slot = (slot + 1) & mask;
        index_[slot] = static_cast<std::int32_t>(position);
    }

    std::size_t slot_of(std::size_t position) const noexcept {
        std::size_t mask = index_.size() - 1;
        std::size_t slot = home(entries_[position].name.hash(), mask);
        while (index_[slot] != static_cast<std::int32_t>(position)) slot = (slot + 1) & mask;
        return slot;
    }

    // Backward-shift deletion: later members of the probe run move up into the hole unless
    // their home lies cyclically in (hole, slot], so every lookup still finds them.
    void erase_slot(std::size_t hole) noexcept {
        std::size_t mask = index_.size() - 1;
        for (std::size_t slot = (hole + 1) & mask;; slot = (slot + 1) & mask) {
            std::int32_t position = index_[slot];
            if (position < 0) break;
            std::size_t want = home(entries_[static_cast<std::size_t>(position)].name.hash(), mask);
            bool stays = hole <= slot ? (hole < want && want <= slot) : (hole < want || want <= slot);
            if (!stays) {
                index_[hole] = position;
                hole = slot;
            }
        }
        index_[hole] = -1;
    }

    std::vector<Entry> entries_;
    std::vector<std::int32_t> index_;  // empty while the table is small enough to scan
};

struct NoPayload {};
using NameSet = NameTable<NoPayload>;

}  // namespace morvel::scope
