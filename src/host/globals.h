// Globals: the standalone host's program globals, an insertion-ordered map from name to word
// shared by the host, the Python proxies that show it, closures made at top level and the
// thread's current-host slot. Storing an existing name replaces its word in place; a new name is
// appended; removing a name moves the last entry into its place.
//
// Every stored word owns one count (struct words in the registry the map was made for), so a
// replaced or removed word is given back here and the map gives back what it still holds when
// the last holder lets go. Used by one thread at a time.
//
// A pipeline's VM also keeps the names its programs stored in a name map of its own, which its
// loads read first. A write from outside its programs (a Python proxy, the import builtin) is
// noted here, and the next run takes up the names so written (take_outside_writes).
#pragma once

#include "base/result.h"
#include "runtime/name_map.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::hosts {

class Globals {
public:
    explicit Globals(std::shared_ptr<values::StructRegistry> registry);
    ~Globals();
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;

    // The stored word (borrowed), or none.
    std::optional<values::Value> get(std::string_view name) const;
    bool contains(std::string_view name) const { return names_.contains(name); }
    // Takes a count of the (borrowed) word and gives back the one it replaces.
    Result<void, vm::VMError> set(std::string_view name, values::Value value);
    // set, starting from a remembered position (see NameMap::find_hinted).
    Result<void, vm::VMError> set_hinted(std::string_view name, values::Value value, uint32_t& hint);
    // get and set through a remembered position (see NameMap::find_cached).
    std::optional<values::Value> get_cached(std::string_view name, vm::NameCacheWord& cache) {
        if (const values::Value* found = names_.find_cached(name, cache)) return *found;
        return std::nullopt;
    }
    Result<void, vm::VMError> set_cached(std::string_view name, values::Value value, vm::NameCacheWord& cache) {
        values::Value* found = names_.find_cached(name, cache);
        // Neither word is counted: nothing to take or give back.
        if (found != nullptr && !value.is_counted() && !found->is_counted()) {
            note_nil_turn(*found, value);
            *found = value;
            return {};
        }
        return set_at(found, name, value, cache);
    }
    // Hands over a word whose count the caller already took.
    Result<void, vm::VMError> set_owned(std::string_view name, values::Value owned);
    // set_owned for a write from outside the programs that run on these globals, noted for
    // the next run to take up.
    Result<void, vm::VMError> set_owned_from_outside(std::string_view name, values::Value owned);
    // The names written from outside since the last take, each once (a name removed and made
    // again meanwhile may come twice, or no longer be there).
    bool has_outside_writes() const { return !outside_written_.empty(); }
    std::vector<std::string> take_outside_writes();
    // Removes the name and gives back its count; a missing name changes nothing.
    Result<void, vm::VMError> remove(std::string_view name);

    std::size_t size() const { return names_.size(); }
    // For stores that need no counts, or only object handles' (Host::native_globals): words may
    // be replaced in place, names never added or removed through it.
    vm::NameMap& names_for_stores() { return names_; }
    const vm::NameMap& entries() const { return names_; }
    values::StructRegistry& registry() const { return *registry_; }
    const std::shared_ptr<values::StructRegistry>& shared_registry() const { return registry_; }

private:
    // A global turning nil or back moves where a closure's load of the name is answered (a nil
    // one is asked of the running host), which the loads' remembered answers must not miss.
    static void note_nil_turn(values::Value old, values::Value now) {
        if (old.is_nil() != now.is_nil()) vm::advance_name_shape_epoch();
    }
    // An entry's word replaced by `owned`, whose count the caller took: the old word's count
    // given back, a nil turn noted.
    Result<void, vm::VMError> replace_word(values::Value& entry, values::Value owned);
    // set_cached once the name's entry (or none) is known.
    Result<void, vm::VMError> set_at(values::Value* found, std::string_view name, values::Value value,
                                     vm::NameCacheWord& cache);

    vm::NameMap names_;
    std::shared_ptr<values::StructRegistry> registry_;
    // The map's write notes count only outside writes; an entry noted after `outside_taken_at_`
    // already waits in the list.
    std::vector<std::string> outside_written_;
    uint64_t outside_taken_at_ = 0;
};

using GlobalsRef = std::shared_ptr<Globals>;

}  // namespace morvel::hosts
