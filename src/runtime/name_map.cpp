// Appending to and swap-removing from the VM name map, and the versions that prove remembered
// positions.
#include "runtime/name_map.h"

#include <utility>

namespace morvel::vm {

namespace {

constexpr uint64_t kVersionMask = (uint64_t{1} << 40) - 1;

}  // namespace

uint64_t NameMap::fresh_version() {
    // 2^40 shape changes take hours of nothing else; after a wrap the bound check in find_cached
    // still keeps a stale word inside the entries.
    uint64_t version = name_epoch_detail::shapes_issued.fetch_add(1, std::memory_order_relaxed) & kVersionMask;
    while (version == 0) version = name_epoch_detail::shapes_issued.fetch_add(1, std::memory_order_relaxed) & kVersionMask;
    return version;
}

void NameMap::remember(NameCacheWord& cache, std::size_t position) const {
    // A map too big for the position field is looked up every time.
    const uint64_t word = position <= kNameAbsent ? (version_ << 24) | position : 0;
    cache.store(word, std::memory_order_relaxed);
}

values::Value* NameMap::find_remembering(std::string_view name, NameCacheWord& cache) {
    const std::size_t at = locate(name);
    if (at == kNowhere) {
        if (entries_.size() < kNameAbsent) remember(cache, kNameAbsent);
        return nullptr;
    }
    remember(cache, at);
    return &entries_[at].value;
}

void NameMap::append(std::string_view name, values::Value value) {
    if (!index_.empty()) {
        index_.emplace(std::string(name), entries_.size());
    } else if (entries_.size() == kLinearEntries) {
        index_.reserve(2 * kLinearEntries);
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
        index_.emplace(std::string(name), entries_.size());
    }
    if (entries_.capacity() == 0) entries_.reserve(4);
    entries_.push_back(Entry{std::string(name), value});
    written_.push_back(0);
    version_ = fresh_version();
}

std::optional<values::Value> NameMap::remove(std::string_view name) {
    const std::size_t position = locate(name);
    if (position == kNowhere) return std::nullopt;
    values::Value removed = entries_[position].value;
    const bool indexed = !index_.empty();
    if (indexed) index_.erase(index_.find(name));
    if (position + 1 != entries_.size()) {
        entries_[position] = std::move(entries_.back());
        written_[position] = written_.back();
        if (indexed) index_.find(entries_[position].name)->second = position;
    }
    entries_.pop_back();
    written_.pop_back();
    version_ = fresh_version();
    return removed;
}

}  // namespace morvel::vm
