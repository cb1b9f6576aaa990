/*
 * Keeps the counts of a name-to-word map balanced as words are stored, replaced and removed. The
 * plain setters take a count of their own, the owned ones use the count the caller brings, and
 * both replace an existing word through one shared step. Outside writes take the same route and
 * are also listed until the next take.
 */
#include "host/globals.h"

#include "runtime/value_counts.h"

#include <utility>

namespace morvel::hosts {

using values::Value;

Globals::Globals(std::shared_ptr<values::StructRegistry> registry) : registry_(std::move(registry)) {}

Globals::~Globals() {
    for (const auto& entry : names_.entries()) vm::vm_value_discard(*registry_, entry.value);
}

std::optional<Value> Globals::get(std::string_view name) const {
    if (const Value* found = names_.find(name)) return *found;
    return std::nullopt;
}

Result<void, vm::VMError> Globals::set(std::string_view name, Value value) {
    // Taken before the old word is released, since both may be the same word on its last count.
    MORVEL_TRY(vm::vm_value_retain(*registry_, value));
    return set_owned(name, value);
}

Result<void, vm::VMError> Globals::set_hinted(std::string_view name, Value value, uint32_t& hint) {
    MORVEL_TRY(vm::vm_value_retain(*registry_, value));
    if (Value* found = names_.find_hinted(name, hint)) return replace_word(*found, value);
    names_.append(name, value);
    hint = static_cast<uint32_t>(names_.size());
    return {};
}

Result<void, vm::VMError> Globals::set_at(Value* found, std::string_view name, Value value, vm::NameCacheWord& cache) {
    MORVEL_TRY(vm::vm_value_retain(*registry_, value));
    if (found != nullptr) return replace_word(*found, value);
    names_.append_cached(name, value, cache);
    return {};
}

Result<void, vm::VMError> Globals::set_owned(std::string_view name, Value owned) {
    if (Value* found = names_.find(name)) return replace_word(*found, owned);
    names_.append(name, owned);
    return {};
}

Result<void, vm::VMError> Globals::replace_word(Value& entry, Value owned) {
    // The new word is in place before the old one's release, which may run code that changes this
    // map; `entry` must not be used after that.
    Value old = std::exchange(entry, owned);
    note_nil_turn(old, owned);
    return vm::vm_value_release(*registry_, old);
}

Result<void, vm::VMError> Globals::set_owned_from_outside(std::string_view name, Value owned) {
    auto stored = set_owned(name, owned);
    // Looked up again: giving back the replaced word may have run code that changed the map.
    if (const auto position = names_.position_of(name)) {
        // With the last take at 5, an entry last written at 3 is listed; the note below then keeps
        // a second write from listing it again.
        if (names_.written_at(*position) <= outside_taken_at_) outside_written_.emplace_back(name);
        names_.note_write(*position);
    }
    return stored;
}

std::vector<std::string> Globals::take_outside_writes() {
    outside_taken_at_ = names_.writes();
    return std::exchange(outside_written_, {});
}

Result<void, vm::VMError> Globals::remove(std::string_view name) {
    if (auto removed = names_.remove(name)) return vm::vm_value_release(*registry_, *removed);
    return {};
}

}  // namespace morvel::hosts
