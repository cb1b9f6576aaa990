// The operations every holder of a morvel::abi::Value needs: taking and giving back references,
// the equality the standalone compiler uses to share constants, and type names for error
// texts.
#pragma once

#include <string_view>

#include "abi/block.h"
#include "abi/value.h"

namespace morvel::abi {

// Releases the payload and block of a counted word whose last strong reference just went.
void release_last_reference(Value v);

// One more strong reference for a counted word (tags 6, 8-13, 15); other words need none.
inline void vm_value_clone(Value v) {
    if (is_counted(v)) retain_block(payload_of<void>(v));
}

// Gives back one strong reference; the last one releases the payload (a list's items in order,
// a dict's keys and values in insertion order, a plugin object's handle through its
// drop_object callback, then its library reference) and frees the block.
inline void vm_drop(Value v) {
    if (is_counted(v) && release_block(payload_of<void>(v))) release_last_reference(v);
}

// Equal words, IEEE-equal doubles, or same-kind big integers, strs, bytes, lists, tuples and
// complex numbers with equal contents. An int never equals a double or a big integer; dicts,
// sets and plugin objects equal only their own word.
bool vm_value_eq(Value a, Value b);

// "int", "float", "str", ... ; for boxed objects by kind ("module", "type", "meta",
// "extended", "complex").
std::string_view vm_type_name(Value v);

}  // namespace morvel::abi
