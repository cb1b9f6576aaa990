// Lists, tuples, dicts and sets.
#include "abi/collections.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "abi/block.h"
#include "abi/value_ops.h"

namespace morvel::abi {
namespace {

using morvel::err;

// Reported to readers, which fail only while a writer is active; already_borrowed is for writers,
// which fail on any reader or writer.
PluginError already_mutably_borrowed() { return PluginError::internal_fault("already mutably borrowed"); }
PluginError already_borrowed() { return PluginError::internal_fault("already borrowed"); }
PluginError not_a(const char* kind) { return PluginError::internal_fault(std::string("expected a ") + kind + " word"); }

// Room for at least one word, so an empty list's capacity of 1 is real.
Value* copy_words(std::span<const Value> items) {
    size_t room = items.empty() ? 1 : items.size();
    auto* words = static_cast<Value*>(checked_malloc(room * sizeof(Value)));
    // Copies the raw words without touching their counts, so the references pass from the caller
    // to the new block. The empty case is skipped because an empty span may have a null data
    // pointer.
    if (!items.empty()) std::memcpy(words, items.data(), items.size() * sizeof(Value));
    return words;
}

// Runs `read` on the container's payload under a read borrow.
template <class Payload, class Read>
auto with_read_borrow(Payload* payload, const char* kind, Read read)
    -> morvel::Result<decltype(read(*payload)), PluginError> {
    if (payload == nullptr) return err(not_a(kind));
    // The borrow lasts until the function returns, so `read` builds its whole result, clones
    // included, while writers are shut out.
    ReadBorrow borrow(payload->borrow);
    if (!borrow.ok()) return err(already_mutably_borrowed());
    return read(*payload);
}

}  // namespace

Value vm_list_from(std::span<const Value> items) {
    auto* list = new_block<ListPayload>();
    list->items = copy_words(items);
    // Must match the room made by copy_words and never be 0, since vm_list_push grows by doubling.
    list->capacity = items.empty() ? 1 : items.size();
    list->length = items.size();
    return counted_word(Tag::List, list);
}

// A tuple records no capacity, because nothing here grows one after it is made.
Value vm_tuple_from(std::span<const Value> items) {
    auto* tuple = new_block<TuplePayload>();
    tuple->items = copy_words(items);
    tuple->length = items.size();
    return counted_word(Tag::Tuple, tuple);
}

Value vm_dict_new() { return counted_word(Tag::Dict, new_block<DictPayload>()); }
Value vm_set_new() { return counted_word(Tag::Set, new_block<SetPayload>()); }

// The item belongs to this function from the start, so both failure paths drop it; the caller must
// not drop it again after an error.
morvel::Result<void, PluginError> vm_list_push(Value list_word, Value item) {
    ListPayload* list = vm_list(list_word);
    if (list == nullptr) {
        vm_drop(item);
        return err(not_a("list"));
    }
    WriteBorrow borrow(list->borrow);
    if (!borrow.ok()) {
        vm_drop(item);
        return err(already_borrowed());
    }
    if (list->length == list->capacity) {
        // A list made from 3 items has capacity 3, so the fourth push grows it to 6; an empty one
        // starts at 1 and goes to 2, then 4. Doubling keeps the average cost of a push constant.
        size_t capacity = list->capacity * 2;
        // realloc may be used because the buffer came from malloc. Moving the words bitwise
        // changes no reference count.
        auto* grown = static_cast<Value*>(std::realloc(list->items, capacity * sizeof(Value)));
        if (grown == nullptr) fatal_value_error("out of memory");
        list->items = grown;
        list->capacity = capacity;
    }
    list->items[list->length++] = item;
    return {};
}

// Stores the value under the key and hands the old word, if there was one, to a drop made after
// the write borrow has ended.
morvel::Result<void, PluginError> vm_dict_insert(Value dict_word, HashKey key, Value value) {
    DictPayload* dict = vm_dict(dict_word);
    if (dict == nullptr) {
        vm_drop(value);
        return err(not_a("dict"));
    }
    // Starts as None so that the single drop at the end serves both a replaced value and a new
    // key.
    Value replaced = vm_none();
    {
        WriteBorrow borrow(dict->borrow);
        if (!borrow.ok()) {
            vm_drop(value);
            return err(already_borrowed());
        }
        // Computed once, then used for the lookup and stored in the entry.
        uint64_t hash = dict->table.hash_of(key);
        if (DictEntry* entry = dict->table.find(key, hash)) {
            replaced = entry->value;
            entry->value = value;
        } else {
            dict->table.append(DictEntry{std::move(key), hash, value});
        }
    }
    // Outside the borrow: the release may run a plugin's drop callback.
    vm_drop(replaced);
    return {};
}

// On an unhashable key the value is dropped here, since vm_dict_insert never gets to take it over.
// The key word stays the caller's.
morvel::Result<void, PluginError> vm_dict_set(Value dict, Value key, Value value) {
    auto hash_key = to_hash_key(key);
    if (!hash_key.ok()) {
        vm_drop(value);
        return err(std::move(hash_key).error());
    }
    return vm_dict_insert(dict, std::move(hash_key).value(), value);
}

// Has three outcomes: an error, an empty optional for an absent key, or a word the caller must
// drop. The key is converted first, so an unhashable key is reported even when the first word is
// not a dict.
morvel::Result<std::optional<Value>, PluginError> vm_dict_get(Value dict, Value key) {
    auto hash_key = to_hash_key(key);
    MORVEL_TRY(hash_key);
    return with_read_borrow(vm_dict(dict), "dict", [&](DictPayload& payload) -> std::optional<Value> {
        const DictEntry* entry = payload.table.find(*hash_key, payload.table.hash_of(*hash_key));
        if (entry == nullptr) return std::nullopt;
        // Cloned while the borrow is held, so the returned word stays valid after the entry is
        // replaced.
        vm_value_clone(entry->value);
        return entry->value;
    });
}

// Makes the key before taking the write borrow. If an equal member is present, the set keeps its
// own and the new key is released on return, so adding 1.0 to a set holding 1 returns false and
// leaves 1.
morvel::Result<bool, PluginError> vm_set_add(Value set_word, Value member) {
    SetPayload* set = vm_set(set_word);
    if (set == nullptr) return err(not_a("set"));
    auto key = to_hash_key(member);
    MORVEL_TRY(key);
    WriteBorrow borrow(set->borrow);
    if (!borrow.ok()) return err(already_borrowed());
    uint64_t hash = set->table.hash_of(*key);
    if (set->table.find(*key, hash) != nullptr) return false;
    set->table.append(SetEntry{std::move(key).value(), hash});
    return true;
}

morvel::Result<bool, PluginError> vm_set_contains(Value set, Value member) {
    auto key = to_hash_key(member);
    MORVEL_TRY(key);
    return with_read_borrow(vm_set(set), "set", [&](SetPayload& payload) {
        return payload.table.find(*key, payload.table.hash_of(*key)) != nullptr;
    });
}

morvel::Result<std::vector<Value>, PluginError> vm_list_items(Value list) {
    return with_read_borrow(vm_list(list), "list", [](ListPayload& payload) {
        // The vector first copies plain words; the loop then adds one reference for each, so the
        // list and the caller own theirs separately.
        std::vector<Value> items(payload.items, payload.items + payload.length);
        for (Value item : items) vm_value_clone(item);
        return items;
    });
}

morvel::Result<std::vector<Value>, PluginError> vm_dict_values(Value dict) {
    return with_read_borrow(vm_dict(dict), "dict", [](DictPayload& payload) {
        std::vector<Value> values;
        values.reserve(payload.table.size());
        for (const DictEntry& entry : payload.table.entries()) {
            vm_value_clone(entry.value);
            values.push_back(entry.value);
        }
        return values;
    });
}

morvel::Result<std::vector<Value>, PluginError> vm_dict_keys(Value dict) {
    return with_read_borrow(vm_dict(dict), "dict", [](DictPayload& payload) {
        std::vector<Value> keys;
        keys.reserve(payload.table.size());
        // No clone is needed, as hash_key_to_value already returns an owned word. The word is
        // rebuilt from the key, so a complex key with a zero imaginary part comes back as a float.
        for (const DictEntry& entry : payload.table.entries()) keys.push_back(hash_key_to_value(entry.key));
        return keys;
    });
}

morvel::Result<std::vector<Value>, PluginError> vm_set_values(Value set) {
    return with_read_borrow(vm_set(set), "set", [](SetPayload& payload) {
        std::vector<Value> members;
        members.reserve(payload.table.size());
        for (const SetEntry& entry : payload.table.entries()) members.push_back(hash_key_to_value(entry.key));
        return members;
    });
}

const TuplePayload* vm_tuple(Value v) {
    return has_tag(v, Tag::Tuple) ? payload_of<const TuplePayload>(v) : nullptr;
}
// List, dict and set payloads come back mutable, so code that uses them directly must take the
// borrow itself.
ListPayload* vm_list(Value v) { return has_tag(v, Tag::List) ? payload_of<ListPayload>(v) : nullptr; }
DictPayload* vm_dict(Value v) { return has_tag(v, Tag::Dict) ? payload_of<DictPayload>(v) : nullptr; }
SetPayload* vm_set(Value v) { return has_tag(v, Tag::Set) ? payload_of<SetPayload>(v) : nullptr; }

}  // namespace morvel::abi
