// Appending to and swap-removing from the VM name map.
#include "runtime/name_map.h"

#include <utility>

namespace morvel::vm {

void NameMap::append(std::string_view name, values::Value value) {
    index_.emplace(std::string(name), entries_.size());
    entries_.push_back(Entry{std::string(name), value});
}

std::optional<values::Value> NameMap::remove(std::string_view name) {
    auto at = index_.find(name);
    if (at == index_.end()) return std::nullopt;
    std::size_t position = at->second;
    values::Value removed = entries_[position].value;
    index_.erase(at);
    if (position + 1 != entries_.size()) {
        entries_[position] = std::move(entries_.back());
        index_.find(entries_[position].name)->second = position;
    }
    entries_.pop_back();
    return removed;
}

}  // namespace morvel::vm
