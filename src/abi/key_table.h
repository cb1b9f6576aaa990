// The insertion-ordered hash table behind plugin-side dicts and sets: entries in insertion
// order, plus an open-addressing index of entry numbers. Each table hashes with SipHash-1-3
// under its own random key pair, so hash values mean nothing outside their table.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "abi/block.h"
#include "abi/hash_key.h"
#include "abi/value.h"
#include "base/siphash.h"

namespace morvel::abi {

struct DictEntry {
    HashKey key;
    uint64_t hash;
    Value value;  // owned by the dict
};

struct SetEntry {
    HashKey key;
    uint64_t hash;
};

// A fresh key pair for a new table.
morvel::hashing::SipKey next_table_key();

template <class Entry>
class KeyTable {
public:
    KeyTable() : sip_key_(next_table_key()) {}
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    size_t size() const { return entries_.size(); }
    std::span<Entry> entries() { return entries_; }
    std::span<const Entry> entries() const { return entries_; }

    uint64_t hash_of(const HashKey& key) const {
        morvel::hashing::SipHasher13 hasher(sip_key_);
        hash_key_hash(key, hasher);
        return hasher.finish();
    }

    Entry* find(const HashKey& key, uint64_t hash) {
        if (slots_.empty()) return nullptr;
        size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            uint32_t slot = slots_[i];
            if (slot == 0) return nullptr;
            Entry& entry = entries_[slot - 1];
            if (entry.hash == hash && hash_key_cmp(entry.key, key)) return &entry;
        }
    }
    const Entry* find(const HashKey& key, uint64_t hash) const {
        return const_cast<KeyTable*>(this)->find(key, hash);
    }

    // Appends an entry whose key is not in the table yet.
    Entry& append(Entry entry) {
        // The index stores entry numbers in 32 bits.
        if (entries_.size() >= UINT32_MAX - 1) fatal_value_error("dict or set too large");
        if ((entries_.size() + 1) * 3 > slots_.size() * 2) grow();
        entries_.push_back(std::move(entry));
        place(entries_.size() - 1);
        return entries_.back();
    }

    // Takes the entries out, in insertion order, leaving the table empty.
    std::vector<Entry> take_entries() {
        slots_.clear();
        return std::move(entries_);
    }

private:
    // Keeps the index at most two-thirds full, so probe runs stay short.
    void grow() {
        size_t capacity = slots_.empty() ? 8 : slots_.size() * 2;
        slots_.assign(capacity, 0);
        for (size_t i = 0; i < entries_.size(); ++i) place(i);
    }
    void place(size_t entry_index) {
        size_t mask = slots_.size() - 1;
        size_t i = entries_[entry_index].hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<uint32_t>(entry_index + 1);
    }

    morvel::hashing::SipKey sip_key_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;  // 0 empty, else entry index + 1; size a power of two
};

using DictTable = KeyTable<DictEntry>;
using SetTable = KeyTable<SetEntry>;

}  // namespace morvel::abi
