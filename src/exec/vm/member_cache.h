// What a name of a code object is in a struct type, remembered in the code's member cache
// (bytecode/member_cache.h) for the last two types met there: a field's position, a method that
// runs as a plain frame (its code and closure), or "the general path" for everything else (a
// method that is a Python callable or reads `super`, a name the type lacks). GetAttr, SetAttr and
// CallMethod on struct instances read it instead of comparing field names and looking methods up
// by name. A type is recognised by its serial: records are never changed once in a registry, and
// one that were would take a new serial, so an entry never describes a type it was not made for.
#pragma once

#include "bytecode/code_object.h"
#include "bytecode/member_cache.h"
#include "values/struct_registry.h"
#include "values/struct_type.h"
#include "values/value.h"

#include <cstdint>
#include <string_view>

namespace morvel::vm {

enum class MemberKind : uint32_t {
    General = 0,       // the general path decides (and gives any error)
    Field = 1,         // position: the field's index
    Method = 2,        // an instance method of compiled code; position: its parameter count
    StaticMethod = 3,  // a static method of compiled code; position: its parameter count
};

// What `name` is in `type`, resolved in the order the instructions look: fields first, then
// methods, then static methods. A method is taken as a frame method only when it is a function
// of compiled code bound to no function table, and its code has no *args, no defaults and does
// not read `super`; its code and closure are borrowed from the function the type's table holds.
compiler::MemberCacheEntry resolve_member(const values::StructType& type, std::string_view name);

// The remembered entry after a first-entry miss: the second entry when it is the type's, else a
// new resolution, which becomes the first entry (the old first one moves to the second place).
const compiler::MemberCacheEntry& member_entry_miss(compiler::MemberCache& cache, std::string_view name,
                                                    const values::StructType& type);

// The entry for names()[index] of `code` in `type`. Precondition: index below names().size().
inline const compiler::MemberCacheEntry& member_entry(const compiler::CodeObject& code, uint32_t index,
                                                      const values::StructType& type) {
    compiler::MemberCache& cache = code.member_cache(index);
    if (cache.entries[0].type_serial == type.serial) [[likely]] return cache.entries[0];
    return member_entry_miss(cache, code.names()[index], type);
}

inline MemberKind member_kind(const compiler::MemberCacheEntry& entry) { return static_cast<MemberKind>(entry.kind); }

// The live instance a struct word names and its type; null members when it names none (the
// general path then reports it).
struct LiveInstance {
    values::StructSlot* slot = nullptr;
    const values::StructType* type = nullptr;
};

inline LiveInstance live_instance(values::StructRegistry& registry, values::Value receiver) {
    const uint32_t handle = receiver.index();
    if (handle >= registry.slots.size()) return {};
    values::StructSlot& slot = registry.slots[handle];
    if (!slot.live || slot.type_index >= registry.types.size()) return {};
    return LiveInstance{&slot, &registry.types[slot.type_index]};
}

// The field names()[index] of `code` names in the instance, by the member cache; null when the
// name is no field of the instance's type or the word names no live instance.
inline values::Value* cached_field(const compiler::CodeObject& code, uint32_t index, LiveInstance instance) {
    if (instance.slot == nullptr) return nullptr;
    const compiler::MemberCacheEntry& entry = member_entry(code, index, *instance.type);
    if (member_kind(entry) != MemberKind::Field || entry.position >= instance.slot->fields.size()) return nullptr;
    return &instance.slot->fields[entry.position];
}

// The live slot a struct word names, or null (the general path then reports it): the loop's
// roads, which prove the type by the slot's own copy of its serial (slot_member_entry).
inline values::StructSlot* live_slot(values::StructRegistry& registry, values::Value receiver) {
    // The slot's address against the end's, as integers: the count of slots would take a
    // division by their size, and a pointer past the end may not be formed.
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(registry.slots.data());
    const std::uintptr_t at = first + std::uintptr_t{receiver.index()} * sizeof(values::StructSlot);
    if (at >= reinterpret_cast<std::uintptr_t>(registry.slots.data() + registry.slots.size())) [[unlikely]]
        return nullptr;
    values::StructSlot* const slot = reinterpret_cast<values::StructSlot*>(at);
    return slot->live ? slot : nullptr;
}

// slot_member_entry past its first entry: member_entry for the slot's type, or null when its
// type index names no type of the registry.
const compiler::MemberCacheEntry* slot_member_entry_miss(const compiler::CodeObject& code, uint32_t index,
                                                         const values::StructRegistry& registry,
                                                         const values::StructSlot& slot);

// member_entry for the type of the live `slot`: the first entry when it was made for the serial
// the slot keeps, with no read of the type table. A slot that keeps 0 (no serial of 32 bits) meets
// only an empty first entry there, which says "general"; a filled entry never matches it.
inline const compiler::MemberCacheEntry* slot_member_entry(const compiler::CodeObject& code, uint32_t index,
                                                           const values::StructRegistry& registry,
                                                           const values::StructSlot& slot) {
    const compiler::MemberCacheEntry& first = code.member_cache(index).entries[0];
    if (first.type_serial == slot.type_serial) [[likely]] return &first;
    return slot_member_entry_miss(code, index, registry, slot);
}

// cached_field for the live `slot` (or null), proved by slot_member_entry: the field's word in
// `field`, false when the name is no field of the slot's type.
inline bool slot_field(const compiler::CodeObject& code, uint32_t index, const values::StructRegistry& registry,
                       const values::StructSlot* slot, values::Value& field) {
    if (slot == nullptr) return false;
    const compiler::MemberCacheEntry* entry = slot_member_entry(code, index, registry, *slot);
    if (entry == nullptr || member_kind(*entry) != MemberKind::Field || entry->position >= slot->fields.size())
        return false;
    field = slot->fields[entry->position];
    return true;
}

}  // namespace morvel::vm
