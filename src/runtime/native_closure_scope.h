// NativeClosureScope: the closure record of a function made by MakeFunction. It holds the names
// the function captured from the frame that made it (insertion-ordered, each word owning one
// count), the names bound into it afterwards (the self-binding of a named function, the patches
// that let lambdas of one block see each other) and its parent, the scope lookups fall back to:
// the enclosing closure or a scope over the host's globals. A function bound by name in a block
// also belongs to the block's sibling group and sees the group's later bindings ahead of its own
// captured words, until its own name is bound to another function of the block.
//
// Struct words stay struct words here and count in the VM's struct registry, which the record
// keeps alive; they become Python proxies only once the struct proxy class exists. Function
// words count in the function table the record was made under; its binding of its own function
// holds no count (that would be a cycle no count falls out of).
#pragma once

#include "runtime/closure_scope.h"
#include "runtime/name_map.h"
#include "runtime/sibling_group.h"
#include "values/function_counts.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvel::vm {

class NativeClosureScope final : public ClosureScope {
public:
    NativeClosureScope(ClosureRef parent, std::shared_ptr<values::StructRegistry> registry)
        : parent_(std::move(parent)), registry_(std::move(registry)) {
        native_ = this;
        note_enclosing_locals();
        remember_function_table();
    }
    // A record that does not keep the registry alive: the closure of a struct or trait method,
    // which the registry's own type table holds (an owning reference would be a cycle). Once
    // the registry is gone, struct words have no count left to give back.
    NativeClosureScope(ClosureRef parent, std::weak_ptr<values::StructRegistry> registry)
        : parent_(std::move(parent)), weak_registry_(std::move(registry)) {
        native_ = this;
        note_enclosing_locals();
        remember_function_table();
    }
    ~NativeClosureScope() override;
    NativeClosureScope(const NativeClosureScope&) = delete;
    NativeClosureScope& operator=(const NativeClosureScope&) = delete;

    std::optional<values::Value> find_own(std::string_view name) override;
    std::optional<values::Value> find_own_hinted(std::string_view name, uint32_t& hint) override;
    std::optional<values::Value> find_own_cached(std::string_view name, std::atomic<uint64_t>& cache) override {
        // The block's later bindings come before what was captured, as in every other lookup.
        if (siblings_) {
            if (const values::Value* bound = sibling(name)) return *bound;
        }
        return captured_cached(name, cache);
    }
    std::optional<values::Value> find_own_or_sibling_cached(std::string_view name, std::atomic<uint64_t>& cache,
                                                            std::atomic<uint64_t>& siblings) override {
        if (siblings_) {
            if (const values::Value* bound = sibling_cached(name, siblings)) return *bound;
        }
        return captured_cached(name, cache);
    }
    // find_own_or_sibling_cached answered from the two cache words alone, for the dispatch loop:
    // Found (the word in `found`, borrowed), Absent (both words prove the record has no word
    // for the name, or an unbound one), or Unknown (a word is stale, or a write into the captured map
    // may hide the group's binding): then the full lookup answers.
    enum class Cached : uint8_t { Found, Absent, Unknown };
    Cached own_or_sibling_from_cache(std::string_view name, const NameCacheWord& cache, const NameCacheWord& siblings,
                                     const values::Value*& found) const {
        // The same order as sibling_cached: its own name never comes from the group.
        if (siblings_ && siblings_->may_bind(name) && name != own_name_) {
            const uint32_t position = siblings_->cached_position(siblings);
            if (position == kNameStale) return Cached::Unknown;
            if (position != kNameAbsent) {
                if (const values::Value* bound = siblings_->stamped_after(position, joined_)) {
                    if (!shadows_.empty()) return Cached::Unknown;
                    found = bound;
                    return Cached::Found;
                }
            }
        }
        const uint32_t position = captured_.cached_position(cache);
        if (position == kNameStale) return Cached::Unknown;
        if (position == kNameAbsent || captured_.entries()[position].value.is_unbound()) return Cached::Absent;
        found = &captured_.entries()[position].value;
        return Cached::Found;
    }
    std::optional<values::Value> find_cached(std::string_view name, std::atomic<uint64_t>& own,
                                             std::atomic<uint64_t>& outer) override {
        if (auto mine = find_own_cached(name, own)) return mine;
        if (parent_) return parent_->find_outermost_cached(name, outer);
        return std::nullopt;
    }
    std::optional<values::Value> find(std::string_view name) override;
    // The entry find_own reads (borrowed): the group's binding or the captured word; null when
    // absent or unbound.
    const values::Value* own_entry(std::string_view name) const;
    // Whether this is the record of a function made in a function's frame: its parent is the
    // enclosing function's record, not a view of the globals.
    bool made_in_function() const { return parent_ && parent_->native() != nullptr; }
    // Whether its parent chain starts with such records, whose names a load looks at before the
    // VM name map (enclosing_entry); false for every function made at module level or in one.
    bool has_enclosing_locals() const { return has_enclosing_locals_; }
    // The first entry of the name (borrowed) in the records of the functions that enclose this
    // one's making, innermost first, up to the first record made at module level (whose names
    // come after the VM name map); null when none holds it.
    const values::Value* enclosing_entry(std::string_view name) const;
    Result<void, VMError> resolve(std::string_view name, values::Value value) override;
    Result<void, VMError> to_dict(PyObject* dict) override;

    // Captures a name at creation (a repeated name keeps its place and takes the new word). The
    // word's count moves into the scope.
    void capture(std::string_view name, values::Value owned);
    // closure_scope_set: binds the name (replacing an earlier word in its place, else appending)
    // and records it as assigned. The word's count moves into the scope.
    Result<void, VMError> set(std::string_view name, values::Value owned);
    // set for the function this record is the closure of, under its own name: held without a
    // count, and never given back.
    Result<void, VMError> bind_self(std::string_view name, values::Value function);
    // The captured word of `name` (a function of this record's sibling group, which the group
    // keeps) stops holding a count: its count is handed back to the caller to give back.
    void hold_uncounted(std::string_view name, values::Value word) { uncounted_.emplace_back(std::string(name), word); }
    bool is_uncounted(std::string_view name, values::Value word) const {
        for (const auto& [held, uncounted] : uncounted_)
            if (uncounted == word && held == name) return true;
        return false;
    }

    // capture for a record that holds no entry yet, of a name captured once (the slot map's
    // names are distinct): nothing to look for first.
    void capture_first(std::string_view name, values::Value owned) { captured_.append(name, owned); }

    const NameMap& captured() const { return captured_; }
    // Whether a record its function let go of may serve the next function made: it holds no
    // counted word, belongs to no group and was bound into after it was made only by its own
    // function under its name, a binding that holds no count (the caller knows nothing else
    // holds it).
    bool can_serve_again() const;
    // Whether it may serve a function made under `parent`, counting struct words in `registry`.
    // Its function words count in `functions`.
    bool serves(const ClosureScope* parent, const values::StructRegistry* registry,
                const values::FunctionCounts* functions) const {
        return parent_.get() == parent && registry_.get() == registry && made_under_ == functions;
    }
    // Empties it for the next function made: what a new record under the same parent holds.
    // Clearing the captured map gives it a fresh version, so no load remembers an entry of the
    // function it served before.
    void empty_for_reuse() {
        captured_.clear();
        uncounted_.clear();
        self_word_ = values::Value::nil();
    }
    // For a reused record not emptied: writes `owned` over its captured words, one per entry in
    // order, taking a count of each. The caller knows the entries hold the names it captures (the
    // map keeps the version they were captured under) and that the words there hold no count.
    // The names, their places and the version stay, so nothing is built or hashed again.
    Result<void, VMError> recapture(std::span<const values::Value> owned, values::StructRegistry& registry);
    // The captured map takes the version of an earlier record that captured the same names in
    // the same order (NameMap::share_version).
    void share_captured_version(uint64_t version) { captured_.share_version(version); }
    // Closures hold struct instances as Python objects: every captured struct word becomes an
    // object handle of its proxy, and the closure's count of the slot is given back.
    Result<void, VMError> detach_struct_values();
    bool is_assigned(std::string_view name) const {
        return (!self_word_.is_nil() && name == self_name_) || assigned_.contains(std::string(name)) ||
               sibling(name) != nullptr;
    }
    const ClosureRef& parent() const { return parent_; }

    // The block's group this function belongs to under `own_name`; it sees the group's
    // bindings stamped after `joined`.
    const std::shared_ptr<SiblingGroup>& siblings() const { return siblings_; }
    void join(std::shared_ptr<SiblingGroup> group, uint64_t joined, std::string_view own_name);
    // Its name now names another function of the block: it keeps what it sees now as its own
    // bindings and sees no later ones.
    void leave_siblings();
    // The word captured under `name` when the group's binding of it hides it from this member
    // for good: given back and cleared, so a loop that makes the block's functions anew each
    // round does not keep every earlier round's functions through what they captured.
    Result<void, VMError> drop_hidden_capture(std::string_view name);

private:
    // The group's binding of the name this function sees, else null.
    const values::Value* sibling(std::string_view name, uint32_t& hint) const;
    const values::Value* sibling(std::string_view name) const {
        uint32_t hint = 0;
        return sibling(name, hint);
    }
    // sibling through a word of the instruction's name cache.
    const values::Value* sibling_cached(std::string_view name, std::atomic<uint64_t>& cache) const;
    // The group's binding, unless a write into the captured map came after it.
    const values::Value* unless_shadowed(std::string_view name, const values::Value* bound) const;
    // The captured map's word of the name through the instruction's cache word; none when
    // absent or unbound.
    std::optional<values::Value> captured_cached(std::string_view name, std::atomic<uint64_t>& cache) {
        const values::Value* held = captured_.find_cached(name, cache);
        if (held == nullptr || held->is_unbound()) return std::nullopt;
        return *held;
    }
    // set without marking the name assigned.
    Result<void, VMError> bind(std::string_view name, values::Value owned);
    // A write into the captured map of a name the group binds: it wins over the group's
    // bindings stamped before it.
    void shadow(std::string_view name);
    // Writes a captured word in place and hands back the old one. An unbound entry sends loads
    // on to the VM name map, so a word turning unbound or back moves where loads are answered,
    // which no version shows. A stored None is a value like any other.
    static values::Value rebind_captured(values::Value& held, values::Value value) {
        if (held.is_unbound() != value.is_unbound()) advance_name_shape_epoch();
        return std::exchange(held, value);
    }
    void remember_function_table();
    // The parent is set once, at making: whether loads look at enclosing records is known then.
    void note_enclosing_locals() {
        const NativeClosureScope* parent = parent_ ? parent_->native() : nullptr;
        has_enclosing_locals_ = parent != nullptr && parent->made_in_function();
    }
    // The count a replaced word held, unless it is the uncounted binding of the record's own
    // function (which then ends).
    Result<void, VMError> give_back(values::StructRegistry& registry, std::string_view name, values::Value old);

    NameMap captured_;
    std::unordered_set<std::string> assigned_;
    // The registry the words count in, held for the duration of one operation.
    class Counts;

    ClosureRef parent_;
    bool has_enclosing_locals_ = false;
    std::shared_ptr<values::StructRegistry> registry_;
    std::weak_ptr<values::StructRegistry> weak_registry_;
    std::weak_ptr<values::FunctionCounts> functions_;
    const values::FunctionCounts* made_under_ = nullptr;  // the table functions_ names, for serves()
    // Bindings that hold no count: its own function under its name, and functions of its
    // sibling group it captured.
    std::vector<std::pair<std::string, values::Value>> uncounted_;
    values::Value self_word_ = values::Value::nil();
    // The name of its first binding of itself, which counts as assigned without an entry in
    // assigned_ (a record made per round then frees and makes no node); any later one has one.
    std::string self_name_;

    std::shared_ptr<SiblingGroup> siblings_;
    uint64_t joined_ = 0;
    std::string own_name_;
    std::vector<std::pair<std::string, uint64_t>> shadows_;  // name, the group's clock at the write
};

}  // namespace morvel::vm
