// The counts the VM takes and gives back for the words it holds. Every word in an operand stack,
// a local, a saved block, the VM name map or an error payload owns one count of what it refers
// to, Python object handles included; struct words are counted in the running VM's registry.
// Immediate words (ints, floats, bools, nil, symbols) cost one mask test here; function words count
// in the function table of the VM running on this thread.
#pragma once

#include "base/result.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"
#include "values/value_fault.h"
#include "values/value_ops.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace morvel::vm {

namespace detail {
Result<void, VMError> retain_counted(values::StructRegistry& registry, values::Value v);
Result<void, VMError> release_counted(values::StructRegistry& registry, values::Value v);
// The object table's count of a Python object handle, taken and given back in one call: the
// commonest counted word after function words (every list, dict and str a program holds), which
// the general routines reach only after two more calls and the struct test.
Result<void, VMError> retain_py_handle(uint32_t handle);
Result<void, VMError> release_py_handle(uint32_t handle);

// A struct word's count changed in place: one more, or one fewer while others remain. False,
// with nothing changed, for a handle out of range, a dead slot or the last reference, which the
// out-of-line road reports or frees.
inline bool struct_retain_in_place(values::StructRegistry& registry, uint32_t handle) {
    if (handle >= registry.slots.size()) [[unlikely]] return false;
    values::StructSlot& slot = registry.slots[handle];
    if (!slot.live) [[unlikely]] return false;
    values::struct_slot_retain(slot);
    return true;
}
inline bool struct_release_in_place(values::StructRegistry& registry, uint32_t handle) {
    if (handle >= registry.slots.size()) [[unlikely]] return false;
    values::StructSlot& slot = registry.slots[handle];
    return slot.live && values::struct_slot_release_shared(slot);
}
}  // namespace detail

// The error an internal fault of the value tables surfaces as: RuntimeError "WeirdError: ...".
VMError value_fault_error(values::ValueFault fault);

// Takes one more count for a word that is being copied into another holder.
[[nodiscard]] inline Result<void, VMError> vm_value_retain(values::StructRegistry& registry, values::Value v) {
    if (!v.is_counted()) return {};
    if (v.has_tag(values::Tag::Function)) {  // the common counted word of calls: inline
        values::detail::function_word_retain(v);
        return {};
    }
    if (v.has_tag(values::Tag::PyObject)) return detail::retain_py_handle(v.index());
    // Receivers (`self`) are the common struct words: counted in place.
    if (v.is_struct() && detail::struct_retain_in_place(registry, v.index())) return {};
    return detail::retain_counted(registry, v);
}

// Gives back the count a discarded or overwritten word held.
[[nodiscard]] inline Result<void, VMError> vm_value_release(values::StructRegistry& registry, values::Value v) {
    if (!v.is_counted()) return {};
    if (v.has_tag(values::Tag::Function)) {
        values::detail::function_word_release(v);
        return {};
    }
    if (v.has_tag(values::Tag::PyObject)) return detail::release_py_handle(v.index());
    if (v.is_struct() && detail::struct_release_in_place(registry, v.index())) return {};
    return detail::release_counted(registry, v);
}

// Gives back the counts of every word; a fault does not stop the rest, the first one is returned.
Result<void, VMError> vm_values_release(values::StructRegistry& registry, std::span<const values::Value> words);

// For holders that go away without a way to report (frames being destroyed, the VM's teardown):
// a broken word is skipped so the remaining words are still given back.
inline void vm_value_discard(values::StructRegistry& registry, values::Value v) {
    if (v.is_counted()) (void)vm_value_release(registry, v);
}

}  // namespace morvel::vm
