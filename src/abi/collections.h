// Lists, tuples, dicts and sets: making them, changing them, and the readers through which the
// engine converts them (each reader returns new words the caller owns and must vm_drop).
// Mutators take the container's write borrow, readers a read borrow; a borrow that cannot be
// had is an internal error ("WeirdError: ...").
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "abi/hash_key.h"
#include "abi/payloads.h"
#include "abi/plugin_error.h"
#include "abi/value.h"
#include "base/result.h"

namespace morvel::abi {

// New containers of strong count 1. The item words are taken over, not cloned.
Value vm_list_from(std::span<const Value> items);
Value vm_tuple_from(std::span<const Value> items);
Value vm_dict_new();
Value vm_set_new();

// Takes over `item`.
morvel::Result<void, PluginError> vm_list_push(Value list, Value item);

// Takes over `value` (also on failure, when it is dropped). A present key keeps its position
// and its first key; its old value is dropped.
morvel::Result<void, PluginError> vm_dict_insert(Value dict, HashKey key, Value value);
// The same with the key given as a word (only read), made into a key by to_hash_key.
morvel::Result<void, PluginError> vm_dict_set(Value dict, Value key, Value value);
// A new reference to the value stored under `key`, or none.
morvel::Result<std::optional<Value>, PluginError> vm_dict_get(Value dict, Value key);

// Adds the member's key (the word is only read); true when it was not there yet.
morvel::Result<bool, PluginError> vm_set_add(Value set, Value member);
morvel::Result<bool, PluginError> vm_set_contains(Value set, Value member);

// The list's items, each cloned.
morvel::Result<std::vector<Value>, PluginError> vm_list_items(Value list);
// The dict's values in insertion order, each cloned.
morvel::Result<std::vector<Value>, PluginError> vm_dict_values(Value dict);
// The dict's keys in insertion order, each made a word by hash_key_to_value.
morvel::Result<std::vector<Value>, PluginError> vm_dict_keys(Value dict);
// The set's members in insertion order, likewise.
morvel::Result<std::vector<Value>, PluginError> vm_set_values(Value set);

// The payload of a word of that kind, or null for any other word.
const TuplePayload* vm_tuple(Value v);
ListPayload* vm_list(Value v);
DictPayload* vm_dict(Value v);
SetPayload* vm_set(Value v);

}  // namespace morvel::abi
