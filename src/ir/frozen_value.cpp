// FrozenValue construction, iterative destruction, comparison and debug text.
#include "ir/frozen_value.h"

#include <cstring>
#include <utility>

#include "ir/debug_format.h"

namespace morvel::ir {
namespace {

// Visits direct children only, each key before its value; other tags have none. Value is deduced
// with its constness, so one walk can serve both reading and moving out.
template <class Value, class F>
void for_each_frozen_child(Value& value, F&& f) {
    if (value.is_sequence()) {
        for (auto& item : value.items()) f(item);
    } else if (value.is(FrozenTag::Dict)) {
        for (auto& entry : value.entries()) {
            f(entry.key);
            f(entry.value);
        }
    }
}

// An empty container counts as having no children, since destroying it leads no deeper.
bool has_children(const FrozenValue& value) {
    return (value.is_sequence() && !value.items().empty()) || (value.is(FrozenTag::Dict) && !value.entries().empty());
}

// Children that have no children themselves stay behind and are destroyed along with their
// container.
void move_children_into(FrozenValue& value, std::vector<FrozenValue>& pending) {
    for_each_frozen_child(value, [&](FrozenValue& child) {
        if (has_children(child)) pending.push_back(std::move(child));
    });
}

}  // namespace

// Numbers and bools sit directly in the payload, so delete_box has nothing to free for them.
FrozenValue FrozenValue::make_int(int64_t value) {
    FrozenValue v;
    v.tag_ = FrozenTag::Int;
    v.payload_.int_value = value;
    return v;
}

FrozenValue FrozenValue::make_float(double value) {
    FrozenValue v;
    v.tag_ = FrozenTag::Float;
    v.payload_.float_value = value;
    return v;
}

FrozenValue FrozenValue::make_bool(bool value) {
    FrozenValue v;
    v.tag_ = FrozenTag::Bool;
    v.payload_.bool_value = value;
    return v;
}

// The text moves into a heap string owned by the new value, which delete_box later frees as the
// same type.
FrozenValue FrozenValue::make_string(std::string text) {
    return FrozenValue(FrozenTag::String, new std::string(std::move(text)));
}

// Uses the same box type as String, so the tag is the only difference. The content is not checked
// here.
FrozenValue FrozenValue::make_bytes(std::string bytes) {
    return FrozenValue(FrozenTag::Bytes, new std::string(std::move(bytes)));
}

FrozenValue FrozenValue::make_list(std::vector<FrozenValue> items) {
    return FrozenValue(FrozenTag::List, new std::vector<FrozenValue>(std::move(items)));
}

FrozenValue FrozenValue::make_tuple(std::vector<FrozenValue> items) {
    return FrozenValue(FrozenTag::Tuple, new std::vector<FrozenValue>(std::move(items)));
}

// Items are neither sorted nor stripped of duplicates; the order given is the order that is
// encoded, compared and printed.
FrozenValue FrozenValue::make_set(std::vector<FrozenValue> items) {
    return FrozenValue(FrozenTag::Set, new std::vector<FrozenValue>(std::move(items)));
}

FrozenValue FrozenValue::make_dict(std::vector<FrozenEntry> entries) {
    return FrozenValue(FrozenTag::Dict, new std::vector<FrozenEntry>(std::move(entries)));
}

void FrozenValue::release() noexcept {
    // Same scheme as IR: descendants with children go onto a work list and are emptied before
    // they die, so destruction depth stays at two levels.
    bool deep = false;
    // If no child has children of its own, deleting the box reaches one level down at most and the
    // work list is not needed.
    for_each_frozen_child(*this, [&](FrozenValue& child) { deep = deep || has_children(child); });
    if (deep) {
        std::vector<FrozenValue> pending;
        move_children_into(*this, pending);
        while (!pending.empty()) {
            // The value leaves the list before its own nested children are added, and dies at the
            // end of this pass without them. A chain of 1000 lists, each inside the next, thus
            // passes through pending one list at a time.
            FrozenValue value = std::move(pending.back());
            pending.pop_back();
            move_children_into(value, pending);
        }
    }
    delete_box();
}

// Each cast must name the type the matching make_ function allocated, so a new boxed tag needs a
// branch here as well.
void FrozenValue::delete_box() noexcept {
    if (is_text()) {
        delete static_cast<std::string*>(payload_.box);
    } else if (is_sequence()) {
        delete static_cast<std::vector<FrozenValue>*>(payload_.box);
    } else if (tag_ == FrozenTag::Dict) {
        delete static_cast<std::vector<FrozenEntry>*>(payload_.box);
    }
    // With the tag reset, a second call finds no box and deletes nothing.
    tag_ = FrozenTag::None;
}

std::string_view frozen_tag_name(FrozenTag tag) {
    auto i = static_cast<size_t>(tag);
    // A tag outside the enumeration gives "?" instead of an index past the name table.
    return i < kFrozenTagCount ? kFrozenTagNames[i] : "?";
}

bool frozen_identical(const FrozenValue& a, const FrozenValue& b) {
    std::vector<std::pair<const FrozenValue*, const FrozenValue*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        // Tags must match before payloads are read, so an Int 1 and a Float 1.0 are different.
        if (x->tag() != y->tag()) return false;
        switch (x->tag()) {
        case FrozenTag::Int:
            if (x->as_int() != y->as_int()) return false;
            break;
        case FrozenTag::Float: {
            double fx = x->as_float(), fy = y->as_float();
            // Compares bits, not numbers: 0.0 and -0.0 differ, while two NaNs with the same bits
            // are identical.
            if (std::memcmp(&fx, &fy, sizeof fx) != 0) return false;
            break;
        }
        case FrozenTag::Bool:
            if (x->as_bool() != y->as_bool()) return false;
            break;
        case FrozenTag::None: break;
        case FrozenTag::String:
        case FrozenTag::Bytes:
            if (x->text() != y->text()) return false;
            break;
        case FrozenTag::List:
        case FrozenTag::Tuple:
        case FrozenTag::Set:
            if (x->items().size() != y->items().size()) return false;
            // The size check above makes i valid on both sides. Sets too are compared by position,
            // so the same members stored in another order count as different.
            for (size_t i = 0; i < x->items().size(); ++i) pending.emplace_back(&x->items()[i], &y->items()[i]);
            break;
        case FrozenTag::Dict:
            if (x->entries().size() != y->entries().size()) return false;
            for (size_t i = 0; i < x->entries().size(); ++i) {
                // Entries are paired by position as well, so two dicts with equal entries in
                // different order are not identical.
                pending.emplace_back(&x->entries()[i].key, &y->entries()[i].key);
                pending.emplace_back(&x->entries()[i].value, &y->entries()[i].value);
            }
            break;
        }
    }
    return true;
}

std::string frozen_debug_text(const FrozenValue& value) {
    // A work list of nodes still to write and fixed punctuation between them.
    struct Fragment {
        // Null marks a fragment that carries only text.
        const FrozenValue* node;
        // A view that owns nothing; the string literals used below outlive the list.
        std::string_view text;
    };
    std::string out;
    std::vector<Fragment> pending{{&value, {}}};
    std::vector<Fragment> children;
    while (!pending.empty()) {
        Fragment fragment = pending.back();
        pending.pop_back();
        if (!fragment.node) {
            out += fragment.text;
            continue;
        }
        const FrozenValue& v = *fragment.node;
        out += frozen_tag_name(v.tag());
        switch (v.tag()) {
        case FrozenTag::Int:
            out += '(' + std::to_string(v.as_int()) + ')';
            // Leaves skip the insertion after the switch. Reaching it would push again whatever an
            // earlier container left in children.
            continue;
        case FrozenTag::Float:
            out += '(';
            append_debug_float(out, v.as_float());
            out += ')';
            continue;
        case FrozenTag::Bool:
            out += v.as_bool() ? "(true)" : "(false)";
            continue;
        case FrozenTag::None: continue;
        case FrozenTag::String:
            out += '(';
            append_debug_quoted(out, v.text());
            out += ')';
            continue;
        case FrozenTag::Bytes:
            out += '(';
            append_debug_byte_list(out, v.text());
            out += ')';
            continue;
        case FrozenTag::List:
        case FrozenTag::Tuple:
        case FrozenTag::Set:
            out += "([";
            children.clear();
            for (size_t i = 0; i < v.items().size(); ++i) {
                if (i) children.push_back({nullptr, ", "});
                children.push_back({&v.items()[i], {}});
            }
            children.push_back({nullptr, "])"});
            break;
        case FrozenTag::Dict:
            out += "([";
            children.clear();
            for (size_t i = 0; i < v.entries().size(); ++i) {
                // Two entries give "([(k, v), (k, v)])" after the tag name, and an empty dict
                // gives "([])".
                children.push_back({nullptr, i ? ", (" : "("});
                children.push_back({&v.entries()[i].key, {}});
                children.push_back({nullptr, ", "});
                children.push_back({&v.entries()[i].value, {}});
                children.push_back({nullptr, ")"});
            }
            children.push_back({nullptr, "])"});
            break;
        }
        // Inserted in reverse so that the first child is on top and is written next, with all it
        // contains, before its siblings. For [1, 2] the stack receives "])", 2, ", " and 1, in
        // that order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return out;
}

}  // namespace morvel::ir
