// NameMap: the VM name map, the program's scope names as the VM sees them, in insertion order.
// Storing an existing name keeps its place; removing a name moves the last entry into its place.
// The map stores words as given: the VM takes and gives back their counts around it.
#pragma once

#include "values/value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvel::vm {

class NameMap {
public:
    struct Entry {
        std::string name;
        values::Value value;
    };

    values::Value* find(std::string_view name) {
        auto at = index_.find(name);
        return at == index_.end() ? nullptr : &entries_[at->second].value;
    }
    const values::Value* find(std::string_view name) const {
        auto at = index_.find(name);
        return at == index_.end() ? nullptr : &entries_[at->second].value;
    }
    bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }

    // A remembered position: `hint` is 1 + an entry's index (0: none). The entry counts only
    // while it still holds the name, so a stale hint costs a look-up and nothing else.
    values::Value* at_hint(uint32_t hint, std::string_view name) {
        if (hint == 0 || hint > entries_.size()) return nullptr;
        Entry& entry = entries_[hint - 1];
        return entry.name == name ? &entry.value : nullptr;
    }
    // find, remembering the entry's position in `hint`.
    values::Value* find_hinted(std::string_view name, uint32_t& hint) {
        if (values::Value* hinted = at_hint(hint, name)) return hinted;
        auto at = index_.find(name);
        if (at == index_.end()) return nullptr;
        hint = static_cast<uint32_t>(at->second + 1);
        return &entries_[at->second].value;
    }

    // Precondition: the name is absent.
    void append(std::string_view name, values::Value value);

    // Takes the name's entry out (the last entry moves into its place) and hands back its word.
    std::optional<values::Value> remove(std::string_view name);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>& entries() { return entries_; }

    // Forgets every entry; the caller gives back the words first.
    void clear() {
        index_.clear();
        entries_.clear();
    }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

}  // namespace morvel::vm
