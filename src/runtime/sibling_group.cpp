// Binding and lookup in a block's sibling group.
#include "runtime/sibling_group.h"

#include <cstddef>
#include <utility>

namespace morvel::vm {

values::Value SiblingGroup::bind(std::string_view name, values::Value function) {
    const uint64_t stamp = ++clock_;
    uint32_t hint = 0;
    if (values::Value* held = names_.find_hinted(name, hint)) {
        // The new stamp may show the binding to members that did not see it: no version moves.
        advance_name_shape_epoch();
        stamps_[hint - 1] = stamp;
        return std::exchange(*held, function);
    }
    names_.append(name, function);
    stamps_.push_back(stamp);
    filter_ |= filter_bit(name);
    return values::Value::nil();
}

bool SiblingGroup::hide(std::string_view name, values::Value function) {
    if ((filter_ & filter_bit(name)) == 0) return false;
    uint32_t hint = 0;
    const values::Value* held = names_.find_hinted(name, hint);
    if (held == nullptr || *held != function || stamps_[hint - 1] == 0) return false;
    // Stamp 0 is before every member joined; loads that remembered the entry are moved on.
    stamps_[hint - 1] = 0;
    advance_name_shape_epoch();
    return true;
}

const values::Value* SiblingGroup::after(std::string_view name, uint64_t since, uint32_t& hint) const {
    if ((filter_ & filter_bit(name)) == 0) return nullptr;
    const values::Value* held = names_.find_hinted(name, hint);
    if (held == nullptr || stamps_[hint - 1] <= since) return nullptr;
    return held;
}

uint64_t SiblingGroup::stamp_of(std::string_view name) const {
    uint32_t hint = 0;
    return names_.find_hinted(name, hint) != nullptr ? stamps_[hint - 1] : 0;
}

bool SiblingGroup::remove_member(values::Value function, bool held) {
    for (size_t i = 0; i < members_.size(); ++i) {
        if (members_[i] != function) continue;
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
        if (held && live_ > 0) --live_;
        return live_ == 0 && !members_.empty();
    }
    return false;
}

}  // namespace morvel::vm
