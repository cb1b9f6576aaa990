// OrderedMap: a string-keyed map that iterates in insertion order, as the method tables, trait
// tables and source maps of user types need. Replacing a value keeps its entry's position.
// Entries are never removed one by one (only clear()), so positions stay dense.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvel::values {

template <class V>
class OrderedMap {
public:
    struct Entry {
        std::string key;
        V value;
    };

    V* find(std::string_view key) {
        auto at = index_.find(key);
        return at == index_.end() ? nullptr : &entries_[at->second].value;
    }
    const V* find(std::string_view key) const {
        auto at = index_.find(key);
        return at == index_.end() ? nullptr : &entries_[at->second].value;
    }
    bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

    // Stores the value under the key; an existing entry is overwritten in place. True when the
    // key is new.
    bool insert_or_assign(std::string_view key, V value) {
        if (V* existing = find(key)) {
            *existing = std::move(value);
            return false;
        }
        append(key, std::move(value));
        return true;
    }

    // Stores the value only when the key is absent; true when it was stored.
    bool insert_if_absent(std::string_view key, V value) {
        if (contains(key)) return false;
        append(key, std::move(value));
        return true;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() {
        index_.clear();
        entries_.clear();
    }

    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    std::vector<std::string> keys() const {
        std::vector<std::string> names;
        names.reserve(entries_.size());
        for (const Entry& entry : entries_) names.push_back(entry.key);
        return names;
    }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    void append(std::string_view key, V value) {
        entries_.push_back(Entry{std::string(key), std::move(value)});
        index_.emplace(std::string(key), entries_.size() - 1);
    }

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

}  // namespace morvel::values
