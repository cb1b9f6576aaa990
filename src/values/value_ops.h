// The operations every holder of a word needs: making int words from any int64, taking and
// giving back counts, truth value and identity. Immediate words (ints, bools, nil, doubles,
// symbols) never touch a table, a block or a lock here.
#pragma once

#include "base/result.h"
#include "values/function_counts.h"
#include "values/thread_context.h"
#include "values/value.h"
#include "values/value_fault.h"

#include <cstdint>

namespace morvel::values {

namespace detail {
Value big_from_i64(int64_t n);
Result<void, ValueFault> clone_counted(Value v);
Result<void, ValueFault> drop_counted(Value v);

// A function word's count in the thread's current table, taken and given back inline: the
// table is reached with a couple of loads and the slot's count changes with one add. Only the
// first and the last count go out of line, to the table.
inline void function_word_retain(Value v) {
    if (FunctionCounts* table = vm_thread_context().functions) function_retain(*table, v);
}
inline void function_word_release(Value v) {
    if (FunctionCounts* table = vm_thread_context().functions) function_release(*table, v);
}
}  // namespace detail

// The int word when n fits 47 bits, else a new big-integer word.
inline Value value_from_i64(int64_t n) {
    return Value::fits_int(n) ? Value::small_int(n) : detail::big_from_i64(n);
}

// Takes one more count for the word's target: an ObjectTable count (tag 4), a slot count in the
// thread's current StructRegistry (tag 5; nothing when none is current), a block's strong count
// (tags 6 and 8), an entry count in the thread's current function table (tag 7; nothing when
// none is current or the word is stale). A dead handle or slot is an internal fault and changes
// nothing.
[[nodiscard]] inline Result<void, ValueFault> value_clone(Value v) {
    if (!v.is_counted()) return {};
    if (v.has_tag(Tag::Function)) {  // counted, so not CANARY
        detail::function_word_retain(v);
        return {};
    }
    return detail::clone_counted(v);
}

// Gives back one count (tags 4, 6, 7, 8). Struct words are given back through their registry
// (struct_registry_decref), so tag 5 does nothing here. A Python reference freed on a thread
// without the GIL is queued.
[[nodiscard]] inline Result<void, ValueFault> value_drop(Value v) {
    if (!v.is_counted()) return {};
    if (v.has_tag(Tag::Function)) {
        detail::function_word_release(v);
        return {};
    }
    return detail::drop_counted(v);
}

// The language's truth value. Ints, bools, nil, doubles, structs, functions, big integers,
// complex numbers and symbols are decided natively; a Python object by Python's truth test, for
// which the caller holds the GIL. A raising __bool__ is reported as PythonRaised with the
// exception left set, never taken as true.
Result<bool, ValueFault> value_truthy(Value v);

// The language's `is`: the same word, or two handles of one Python object.
Result<bool, ValueFault> value_is(Value a, Value b);

}  // namespace morvel::values
