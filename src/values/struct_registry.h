// A VM's StructRegistry: its struct-type table and the slots of its struct instances. A struct
// word (tag 5) carries only a slot index; operations given only a word use the thread's current
// registry (VmThreadContext). Each slot counts the references to it; the decrement that reaches
// zero frees the slot, gives back its field words (which may free further slots, without native
// recursion) and pushes its handle, and allocation reuses the most recently freed handle first.
//
// A registry is used only by the thread running its VM; counts are still changed atomically.
#pragma once

#include "base/result.h"
#include "values/struct_type.h"
#include "values/value.h"
#include "values/value_fault.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::values {

using FieldArray = std::vector<Value>;

struct StructSlot {
    FieldArray fields;    // owned field words; empty and meaningless while the slot is free
    uint32_t type_index = 0;
    uint32_t count = 0;   // changed through std::atomic_ref only
    // The serial of types[type_index] while it fits 32 bits, else 0 (slot_type_serial): the
    // member caches prove an instance's type from the slot alone with it. No type has serial 0.
    uint32_t type_serial = 0;
    uint8_t hashed = 0;   // set once hashed from Python; field assignment is then refused
    bool live = false;    // tells a free slot from a live one without fields

    uint32_t load_count() const { return std::atomic_ref<const uint32_t>(count).load(std::memory_order_relaxed); }
};

// Shared by counted reference between a VM, its closures and the nested VMs of callbacks.
struct StructRegistry : std::enable_shared_from_this<StructRegistry> {
    std::vector<StructType> types;  // append-only; a slot's type_index is a position here
    std::vector<StructSlot> slots;  // a slot's position is its handle
    std::vector<uint32_t> free;     // freed handles, last in first out
    uint64_t max_slots = uint64_t{1} << 32;  // handles are 32-bit; lowered by tests

    StructRegistry() = default;
    // Copies take counts (see struct_registry_copy); plain copies would share them silently.
    StructRegistry(const StructRegistry&) = delete;
    StructRegistry& operator=(const StructRegistry&) = delete;
    // A moved-from registry is empty; assigning over a registry gives back its own words first.
    StructRegistry(StructRegistry&& other) noexcept;
    StructRegistry& operator=(StructRegistry&& other) noexcept;
    // Gives back the non-struct field words of live slots (struct words among them point into
    // this registry and die with it).
    ~StructRegistry();
};

// The serial a slot of type `type_index` keeps (StructSlot::type_serial); 0 for an index that
// names no type of the registry, or a serial past 32 bits.
inline uint32_t slot_type_serial(const StructRegistry& registry, uint32_t type_index) {
    if (type_index >= registry.types.size()) return 0;
    const uint64_t serial = registry.types[type_index].serial;
    return serial <= UINT32_MAX ? static_cast<uint32_t>(serial) : 0;
}

// Appends a type, sets its index and returns it.
uint32_t struct_registry_add_type(StructRegistry& registry, StructType type);

// Takes the fields (already owned) and returns the new slot's handle with count 1 and the hashed
// flag clear. On failure the fields are given back.
Result<uint32_t, ValueFault> struct_registry_alloc(StructRegistry& registry, uint32_t type_index, FieldArray fields);

// The same in the thread's current registry, then sets the hashed flag when asked.
Result<uint32_t, ValueFault> struct_registry_alloc_current(FieldArray fields, uint32_t type_index, bool hashed);

Result<void, ValueFault> struct_registry_incref(StructRegistry& registry, uint32_t handle);

// Takes one reference in the current registry when the handle names a live slot there, sets the
// hashed flag when asked, and says whether it did; never fails.
bool struct_registry_incref_current(uint32_t handle, bool hashed);

// Takes one more reference of a live slot in place.
inline void struct_slot_retain(StructSlot& slot) {
    // Wrapping would free a live instance; 2^32 references cannot come from correct use.
    if (std::atomic_ref<uint32_t>(slot.count).fetch_add(1, std::memory_order_relaxed) == UINT32_MAX) std::abort();
}

// Gives back one reference of a live slot when others remain, in place for the hot paths; false,
// with nothing changed, when it is the last one (struct_registry_decref then frees the slot).
inline bool struct_slot_release_shared(StructSlot& slot) {
    std::atomic_ref<uint32_t> count(slot.count);
    uint32_t seen = count.load(std::memory_order_relaxed);
    return seen > 1 && count.compare_exchange_strong(seen, seen - 1, std::memory_order_acq_rel);
}

// Gives back one reference; at zero frees the slot and everything only it kept alive. A broken
// word met while freeing is skipped, the rest is still given back, and the first fault returned.
Result<void, ValueFault> struct_registry_decref(StructRegistry& registry, uint32_t handle);

// Gives back every word of the array (struct words through the registry), then frees it.
Result<void, ValueFault> struct_registry_release_values(StructRegistry& registry, FieldArray words);

// Copies into `destination` the instances live in `source` and free or missing in
// `destination`, under the same handles; slots live in both keep the destination's content.
// The copied field words take counts of their own (value_clone), so the two registries can be
// released independently.
Result<void, ValueFault> struct_registry_copy_live(const StructRegistry& source, StructRegistry& destination);

// A whole copy: types, slots (fields, type index, count, hashed flag; free stays free) and free
// stack, in order; the copied field words take counts of their own.
Result<StructRegistry, ValueFault> struct_registry_copy(const StructRegistry& source);

// The refusal of a field assignment on an instance whose hashed flag is set (the dispatch loop
// and the Python proxy both give it), for the instance's struct type name.
std::string hashed_instance_mutation_text(std::string_view type_name);

// Number of live slots (tests and diagnostics).
std::size_t struct_registry_live_count(const StructRegistry& registry);

}  // namespace morvel::values
