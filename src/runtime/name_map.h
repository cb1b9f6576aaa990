// NameMap: the VM name map, the program's scope names as the VM sees them, in insertion order.
// Storing an existing name keeps its place; removing a name moves the last entry into its place.
// The map stores words as given: the VM takes and gives back their counts around it.
//
// Every change of the map's shape (a name added or removed, the map cleared) gives it a version
// no map of this process has had before; maps share a version only while they hold the same names
// in the same order (share_version). A remembered (version, position) pair, kept in one word by
// the instruction that looks the name up again and again, is then proved by one comparison:
// storing over an existing name keeps both its entry and the version.
#pragma once

#include "values/value.h"

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvel::vm {

// Where a look-up last found a name: the map's version in the high 40 bits, the entry's position
// (kNameAbsent: not there) in the low 24. Zero is no map's version, so a zeroed word knows nothing.
using NameCacheWord = std::atomic<uint64_t>;
inline constexpr uint32_t kNameAbsent = 0xFFFFFF;
// What cached_position answers for a word that names another version of the map.
inline constexpr uint32_t kNameStale = 0xFFFFFFFF;

// The count behind every version a map takes (NameMap::fresh_version) and of every other change
// that can move the place a name load is answered from without a new version: maps trading
// contents, a map taking a shared version, a sibling group's binding in place, a closure joining
// or leaving its group, a write that hides a group binding, a captured nil or a host global's
// nil set in place. A load that remembered where it found a name at one value of this count
// holds while the count stays (scope_load_fast.h): one comparison in place of one per map.
namespace name_epoch_detail {
inline std::atomic<uint64_t> shapes_issued{1};
}  // namespace name_epoch_detail
inline uint64_t name_shape_epoch() { return name_epoch_detail::shapes_issued.load(std::memory_order_relaxed); }
inline void advance_name_shape_epoch() { name_epoch_detail::shapes_issued.fetch_add(1, std::memory_order_relaxed); }

class NameMap {
public:
    struct Entry {
        std::string name;
        values::Value value;
    };

    NameMap() : version_(fresh_version()) {}
    // A copy or a moved-to map starts a version of its own; so does the emptied source.
    NameMap(const NameMap& other)
        : entries_(other.entries_), written_(other.written_), index_(other.index_), version_(fresh_version()) {}
    NameMap(NameMap&& other) noexcept
        : entries_(std::move(other.entries_)), written_(std::move(other.written_)), index_(std::move(other.index_)),
          version_(fresh_version()) {
        other.clear();
    }
    NameMap& operator=(const NameMap& other) {
        entries_ = other.entries_;
        written_ = other.written_;
        index_ = other.index_;
        version_ = fresh_version();
        return *this;
    }
    NameMap& operator=(NameMap&& other) noexcept {
        entries_ = std::move(other.entries_);
        written_ = std::move(other.written_);
        index_ = std::move(other.index_);
        version_ = fresh_version();
        other.clear();
        return *this;
    }

    uint64_t version() const { return version_; }
    // How often a holder wrote an entry's word in place (or made the entry) and said so: the map
    // cannot see writes through the pointers it hands out. The VM notes every write of its name
    // map except the outermost frame's own mirrored stores (module_scope_pairs.h); each noted
    // entry keeps the count it raised, so a reader that synced at one count finds which entries
    // others wrote since.
    uint64_t writes() const { return writes_; }
    // A position the map no longer has still counts the write.
    void note_write(std::size_t position) {
        ++writes_;
        if (position < written_.size()) written_[position] = writes_;
    }
    // writes() just after the last write noted on the entry at `position` (0: none since it came).
    uint64_t written_at(std::size_t position) const { return written_[position]; }
    // Takes a version that proves exactly this map's names in this order: one that another map
    // had while it held the same names in the same order (closures made at one site capturing
    // the same names). A version proves only where each name sits, so every map holding it
    // answers a remembered position alike; a change of shape still moves a map to a fresh one.
    void share_version(uint64_t version) {
        version_ = version;
        advance_name_shape_epoch();
    }

    // Trades contents with `other`, each set of entries keeping the version that proves their
    // places, so the positions code remembered for either stay good in whichever map holds them.
    // Each version still proves the names of the entries it moved with.
    void swap(NameMap& other) noexcept {
        entries_.swap(other.entries_);
        written_.swap(other.written_);
        index_.swap(other.index_);
        std::swap(version_, other.version_);
        std::swap(writes_, other.writes_);
        advance_name_shape_epoch();
    }

    // find through a remembered position: one comparison while the map keeps its shape, else a
    // look-up that remembers what it found (an absent name too).
    values::Value* find_cached(std::string_view name, NameCacheWord& cache) {
        const uint64_t word = cache.load(std::memory_order_relaxed);
        if ((word >> 24) == version_) {
            // The bound also turns kNameAbsent into "not there".
            const uint32_t position = static_cast<uint32_t>(word & kNameAbsent);
            return position < entries_.size() ? &entries_[position].value : nullptr;
        }
        return find_remembering(name, cache);
    }
    const values::Value* find_cached(std::string_view name, NameCacheWord& cache) const {
        return const_cast<NameMap*>(this)->find_cached(name, cache);
    }
    // The position a cache word proves without a look-up: the entry's, kNameAbsent when the word
    // proves the name is not there, kNameStale when the word is of another version.
    uint32_t cached_position(const NameCacheWord& cache) const {
        const uint64_t word = cache.load(std::memory_order_relaxed);
        if ((word >> 24) != version_) return kNameStale;
        const uint32_t position = static_cast<uint32_t>(word & kNameAbsent);
        return position < entries_.size() ? position : kNameAbsent;
    }
    // find_cached for the entry's position; kNameAbsent when the name is not there.
    uint32_t position_cached(std::string_view name, NameCacheWord& cache) const {
        const values::Value* found = find_cached(name, cache);
        if (found == nullptr) return kNameAbsent;
        const uint64_t word = cache.load(std::memory_order_relaxed);
        if ((word >> 24) == version_) return static_cast<uint32_t>(word & kNameAbsent);
        const std::size_t at = locate(name);
        return at == kNowhere ? kNameAbsent : static_cast<uint32_t>(at);
    }

    values::Value* find(std::string_view name) {
        const std::size_t at = locate(name);
        return at == kNowhere ? nullptr : &entries_[at].value;
    }
    const values::Value* find(std::string_view name) const {
        const std::size_t at = locate(name);
        return at == kNowhere ? nullptr : &entries_[at].value;
    }
    bool contains(std::string_view name) const { return locate(name) != kNowhere; }
    // The entry's position in entries(), or none.
    std::optional<std::size_t> position_of(std::string_view name) const {
        const std::size_t at = locate(name);
        if (at == kNowhere) return std::nullopt;
        return at;
    }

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
        const std::size_t at = locate(name);
        if (at == kNowhere) return nullptr;
        hint = static_cast<uint32_t>(at + 1);
        return &entries_[at].value;
    }

    // Precondition: the name is absent.
    void append(std::string_view name, values::Value value);
    // append, remembering the new entry's position in `cache`.
    void append_cached(std::string_view name, values::Value value, NameCacheWord& cache) {
        append(name, value);
        remember(cache, entries_.size() - 1);
    }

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
        written_.clear();
        version_ = fresh_version();
    }

private:
    static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
    // Maps of up to this many names (a closure's captures, most scopes) are searched in order
    // and build no hash index: making one costs more than the searches it would save.
    static constexpr std::size_t kLinearEntries = 8;
    // The entry's position, or kNowhere.
    std::size_t locate(std::string_view name) const {
        if (!index_.empty()) {
            auto at = index_.find(name);
            return at == index_.end() ? kNowhere : at->second;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].name == name) return i;
        return kNowhere;
    }
    static uint64_t fresh_version();
    values::Value* find_remembering(std::string_view name, NameCacheWord& cache);
    void remember(NameCacheWord& cache, std::size_t position) const;

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    std::vector<Entry> entries_;
    // Beside the entries, not in them: the loops that walk or index entries stay as they were.
    std::vector<uint64_t> written_;
    // Every entry's position by name once the map has held more than kLinearEntries; empty
    // before.
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
    uint64_t version_;
    uint64_t writes_ = 0;
};

}  // namespace morvel::vm
