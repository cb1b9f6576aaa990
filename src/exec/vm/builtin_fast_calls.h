// Builtins the program calls on exact Python types, answered in the engine: `len` of a str,
// list, tuple, dict, set, frozenset or bytes reads the size the object holds, as the builtin
// would, with no Python call. Another callee bound to the name, or an argument of another type
// (whose __len__ could run code), goes on as a Python call.
#pragma once

#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "values/value.h"

#include <cstdint>

namespace morvel::vm {

// A call with `arg` arguments on top of the frame's stack, below them the callee: true when it
// was answered here (the callee and its argument left the stack with their counts given back,
// the result pushed); false with nothing changed otherwise. The caller holds the GIL.
bool call_builtin_fast(VM& vm, Frame& frame, uint32_t arg);

// The ScopeCall group `LoadScope name; LoadLocal local; Call 1` whose name's word (`named`, as
// the name's caches give it; null when they do not) is builtins.len and whose local holds an
// exact sized object: true with its length in `length`. Neither word is loaded, so neither count
// is taken or given back; the result is the word the members one by one would leave. False,
// with nothing changed, for anything else (the members then run one by one and report what
// they report). The caller holds the GIL.
bool scope_len_group(const values::Value* named, const Frame& frame, uint32_t local, values::Value& length);

}  // namespace morvel::vm
