// The operations every holder of a morvel_vm::Value needs: taking and giving back references,
// the equality the standalone compiler uses to share constants, and type names for error
// texts.
#pragma once

#include <string_view>

#include "plugin_values/value.h"

namespace morvel_vm {

// One more strong reference for a counted word (tags 6, 8-13, 15); other words need none.
void vm_value_clone(Value v);

// Gives back one strong reference; the last one releases the payload (a list's items in order,
// a dict's keys and values in insertion order, a plugin object's handle through its
// drop_object callback, then its library reference) and frees the block.
void vm_drop(Value v);

// Equal words, IEEE-equal doubles, or same-kind big integers, strs, bytes, lists, tuples and
// complex numbers with equal contents. An int never equals a double or a big integer; dicts,
// sets and plugin objects equal only their own word.
bool vm_value_eq(Value a, Value b);

// "int", "float", "str", ... ; for boxed objects by kind ("module", "type", "meta",
// "extended", "complex").
std::string_view vm_type_name(Value v);

}  // namespace morvel_vm
