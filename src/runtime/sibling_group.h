// SiblingGroup: the functions bound by name in one block, sharing the bindings made after them.
// When a block binds a lambda to a name, every function bound earlier in that block must see it
// under that name (so functions of one block can call each other whatever their order). Writing
// the new binding into each earlier closure costs time and code quadratic in the block's size;
// instead the block's functions share one group, each binding is written once, stamped with a
// clock, and a member sees exactly the bindings stamped after it joined.
#pragma once

#include "runtime/name_map.h"
#include "values/value.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace morvel::vm {

class SiblingGroup {
public:
    // The clock starts at 1, so a member that joined at 0 sees every binding.
    uint64_t now() const { return clock_; }

    // Binds the name to the function word and stamps it; hands back the word the name held
    // before, or nil. Function words hold no counts here.
    values::Value bind(std::string_view name, values::Value function);

    // The name stops answering `function` to every member, when that is its binding: a module
    // name the block bound, written another word by a road that binds nothing (a plain store, a
    // struct definition, the host). The members then look the name up further along (the VM name
    // map); a later bind shows its binding again. Hands back whether the binding was hidden.
    bool hide(std::string_view name, values::Value function);

    // The word bound to the name after `since`, else null; `hint` as in NameMap::find_hinted.
    const values::Value* after(std::string_view name, uint64_t since, uint32_t& hint) const;
    const values::Value* after(std::string_view name, uint64_t since) const {
        uint32_t hint = 0;
        return after(name, since, hint);
    }
    // after through a word of the instruction's name cache (see NameMap::find_cached).
    const values::Value* after_cached(std::string_view name, uint64_t since, NameCacheWord& cache) const {
        if ((filter_ & filter_bit(name)) == 0) return nullptr;
        const uint32_t position = names_.position_cached(name, cache);
        if (position == kNameAbsent || stamps_[position] <= since) return nullptr;
        return &names_.entries()[position].value;
    }
    // Whether the group may bind the name: false proves it never did (the cache word of such a
    // name is never filled).
    bool may_bind(std::string_view name) const { return (filter_ & filter_bit(name)) != 0; }
    // The cache word's position among the bindings (NameMap::cached_position).
    uint32_t cached_position(const NameCacheWord& cache) const { return names_.cached_position(cache); }
    // The binding at a position the cache word proved, when stamped after `since`.
    const values::Value* stamped_after(uint32_t position, uint64_t since) const {
        return stamps_[position] > since ? &names_.entries()[position].value : nullptr;
    }
    // The name's stamp, 0 when unbound.
    uint64_t stamp_of(std::string_view name) const;

    // Every binding stamped after `since`, in the order the names were first bound.
    template <class Visit>
    void each_after(uint64_t since, Visit&& visit) const {
        const auto& entries = names_.entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (stamps_[i] > since) visit(entries[i].name, entries[i].value);
    }
    size_t size() const { return names_.size(); }

    // The functions whose closures belong to the group. Their bindings of each other hold no
    // counts, so they share one fate: kept while any member has a holder of its own (`live`
    // counts those), released together after.
    const std::vector<values::Value>& members() const { return members_; }
    void add_member(values::Value function, bool held) {
        members_.push_back(function);
        if (held) ++live_;
    }
    // True when the group has no member with a holder left.
    bool remove_member(values::Value function, bool held);
    void gain_holder() { ++live_; }
    bool lose_holder() { return live_ > 0 && --live_ == 0; }

private:
    // A cheap filter over the bound names, so a lookup of a name the group never bound (a
    // captured local, a global) in a small group usually costs no hash.
    static uint64_t filter_bit(std::string_view name) {
        const auto first = static_cast<unsigned char>(name.empty() ? 0 : name.front());
        const auto last = static_cast<unsigned char>(name.empty() ? 0 : name.back());
        return uint64_t{1} << ((name.size() * 7 + first * 3 + last) & 63);
    }

    // Entries are only ever appended or rebound in place, so stamps_ stays parallel to them.
    mutable NameMap names_;
    std::vector<uint64_t> stamps_;
    uint64_t filter_ = 0;
    uint64_t clock_ = 1;
    std::vector<values::Value> members_;
    uint32_t live_ = 0;
};

}  // namespace morvel::vm
