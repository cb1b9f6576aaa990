#include "values/struct_registry.h"

#include "values/thread_context.h"
#include "values/value_ops.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace morvel::values {
namespace {

std::atomic_ref<uint32_t> count_of(StructSlot& slot) { return std::atomic_ref<uint32_t>(slot.count); }

Result<StructSlot*, ValueFault> checked_slot(StructRegistry& registry, uint32_t handle, ValueFault dead) {
    if (handle >= registry.slots.size()) return err(ValueFault::StructHandleOutOfRange);
    StructSlot& slot = registry.slots[handle];
    if (!slot.live) return err(dead);
    return &slot;
}

// One decrement without the release of the fields: returns them when the slot was freed.
Result<std::optional<FieldArray>, ValueFault> decrement(StructRegistry& registry, uint32_t handle) {
    auto slot = checked_slot(registry, handle, ValueFault::StructDeadHandleDecref);
    if (!slot) return err(slot.error());
    if (count_of(**slot).fetch_sub(1, std::memory_order_acq_rel) != 1) return std::optional<FieldArray>{};
    FieldArray fields = std::move((*slot)->fields);
    (*slot)->fields = FieldArray{};
    (*slot)->live = false;  // type_index and hashed stay until the slot is reused
    registry.free.push_back(handle);
    return std::optional<FieldArray>{std::move(fields)};
}

void note(std::optional<ValueFault>& first, ValueFault fault) {
    if (!first) first = fault;
}

// Takes counts for the non-struct words of a copied field array. A word whose count cannot be
// taken is replaced by nil so that nobody gives back a count that was never taken.
void clone_copied_fields(FieldArray& fields, std::optional<ValueFault>& first_fault) {
    for (Value& word : fields) {
        if (word.is_struct()) continue;
        auto cloned = value_clone(word);
        if (!cloned) {
            note(first_fault, cloned.error());
            word = Value::nil();
        }
    }
}

void release_non_struct_fields(StructRegistry& registry) {
    for (StructSlot& slot : registry.slots) {
        if (!slot.live) continue;
        for (Value word : slot.fields)
            if (!word.is_struct()) (void)value_drop(word);
        slot.fields.clear();
        slot.live = false;
    }
}

}  // namespace

StructRegistry::StructRegistry(StructRegistry&& other) noexcept
    : types(std::move(other.types)),
      slots(std::move(other.slots)),
      free(std::move(other.free)),
      max_slots(other.max_slots) {
    other.types.clear();
    other.slots.clear();
    other.free.clear();
}

StructRegistry& StructRegistry::operator=(StructRegistry&& other) noexcept {
    if (this == &other) return *this;
    release_non_struct_fields(*this);
    types = std::move(other.types);
    slots = std::move(other.slots);
    free = std::move(other.free);
    max_slots = other.max_slots;
    other.types.clear();
    other.slots.clear();
    other.free.clear();
    return *this;
}

StructRegistry::~StructRegistry() { release_non_struct_fields(*this); }

uint32_t struct_registry_add_type(StructRegistry& registry, StructType type) {
    auto index = static_cast<uint32_t>(registry.types.size());
    type.index = index;
    registry.types.push_back(std::move(type));
    return index;
}

Result<uint32_t, ValueFault> struct_registry_alloc(StructRegistry& registry, uint32_t type_index, FieldArray fields) {
    uint32_t handle;
    if (!registry.free.empty()) {
        handle = registry.free.back();
        registry.free.pop_back();
    } else if (registry.slots.size() >= registry.max_slots) {
        (void)struct_registry_release_values(registry, std::move(fields));
        return err(ValueFault::StructRegistryFull);
    } else {
        handle = static_cast<uint32_t>(registry.slots.size());
        registry.slots.emplace_back();
    }
    StructSlot& slot = registry.slots[handle];
    slot.fields = std::move(fields);
    slot.type_index = type_index;
    slot.type_serial = slot_type_serial(registry, type_index);
    slot.count = 1;
    slot.hashed = 0;
    slot.live = true;
    return handle;
}

Result<uint32_t, ValueFault> struct_registry_alloc_current(FieldArray fields, uint32_t type_index, bool hashed) {
    StructRegistry* registry = vm_thread_context().structs;
    if (registry == nullptr) {
        // Struct words among the fields cannot be given back without their registry.
        for (Value word : fields) (void)value_drop(word);
        return err(ValueFault::NoCurrentStructRegistry);
    }
    auto handle = struct_registry_alloc(*registry, type_index, std::move(fields));
    if (handle && hashed) registry->slots[*handle].hashed = 1;
    return handle;
}

Result<void, ValueFault> struct_registry_incref(StructRegistry& registry, uint32_t handle) {
    auto slot = checked_slot(registry, handle, ValueFault::StructDeadHandleIncref);
    if (!slot) return err(slot.error());
    // Wrapping would free a live instance; 2^32 references cannot come from correct use.
    if (count_of(**slot).fetch_add(1, std::memory_order_relaxed) == UINT32_MAX) std::abort();
    return {};
}

bool struct_registry_incref_current(uint32_t handle, bool hashed) {
    StructRegistry* registry = vm_thread_context().structs;
    if (registry == nullptr || handle >= registry->slots.size()) return false;
    StructSlot& slot = registry->slots[handle];
    if (!slot.live) return false;
    if (count_of(slot).fetch_add(1, std::memory_order_relaxed) == UINT32_MAX) std::abort();
    if (hashed) slot.hashed = 1;
    return true;
}

Result<void, ValueFault> struct_registry_decref(StructRegistry& registry, uint32_t handle) {
    auto freed = decrement(registry, handle);
    if (!freed) return err(freed.error());
    if (!freed->has_value()) return {};
    return struct_registry_release_values(registry, std::move(**freed));
}

Result<void, ValueFault> struct_registry_release_values(StructRegistry& registry, FieldArray words) {
    // An explicit work list instead of recursion: a chain of any length is freed in constant
    // native stack. Each entry is an array being given back and the position of its next word;
    // taking an array's last word pops the array first, so a chain keeps the list one deep.
    // Visiting words in order and a freed slot's fields before its later siblings keeps the
    // depth-first order in which handles are pushed on the free stack.
    struct Pending {
        FieldArray words;
        std::size_t next;
    };
    std::vector<Pending> work;
    std::optional<ValueFault> first_fault;
    if (!words.empty()) work.push_back({std::move(words), 0});
    while (!work.empty()) {
        Pending& top = work.back();
        Value word = top.words[top.next++];
        if (top.next == top.words.size()) work.pop_back();
        if (!word.is_struct()) {
            if (auto dropped = value_drop(word); !dropped) note(first_fault, dropped.error());
            continue;
        }
        auto freed = decrement(registry, word.index());
        if (!freed) {
            note(first_fault, freed.error());
            continue;
        }
        if (freed->has_value() && !(*freed)->empty()) work.push_back({std::move(**freed), 0});
    }
    if (first_fault) return err(*first_fault);
    return {};
}

Result<void, ValueFault> struct_registry_copy_live(const StructRegistry& source, StructRegistry& destination) {
    const std::size_t old_size = destination.slots.size();
    std::vector<bool> copied(std::max(old_size, source.slots.size()), false);
    std::optional<ValueFault> first_fault;

    auto copy_slot = [&](uint32_t j) {
        StructSlot& target = destination.slots[j];
        const StructSlot& from = source.slots[j];
        target.fields = from.fields;
        target.type_index = from.type_index;
        // The destination's type at that index, which its general road reads.
        target.type_serial = slot_type_serial(destination, from.type_index);
        target.count = from.count;
        target.hashed = from.hashed;
        target.live = true;
        copied[j] = true;
    };

    const std::size_t common = std::min(old_size, source.slots.size());
    for (std::size_t j = 0; j < common; ++j)
        if (!destination.slots[j].live && source.slots[j].live) copy_slot(static_cast<uint32_t>(j));
    std::erase_if(destination.free, [&](uint32_t h) { return h < copied.size() && copied[h]; });

    for (std::size_t j = old_size; j < source.slots.size(); ++j) {
        if (!source.slots[j].live) continue;
        // Fillers stay off the free stack, so allocation leaves them for a later copy.
        destination.slots.resize(j + 1);
        copy_slot(static_cast<uint32_t>(j));
    }

    // The copied counts account for references among copied slots; a reference from a copied
    // slot to a slot the destination kept is new to that slot and takes a count there.
    for (std::size_t j = 0; j < destination.slots.size(); ++j) {
        if (j >= copied.size() || !copied[j]) continue;
        FieldArray& fields = destination.slots[j].fields;
        clone_copied_fields(fields, first_fault);
        for (Value& word : fields) {
            if (!word.is_struct()) continue;
            uint32_t k = word.index();
            if (k < copied.size() && copied[k]) continue;
            if (auto taken = struct_registry_incref(destination, k); !taken) {
                note(first_fault, taken.error());
                word = Value::nil();
            }
        }
    }
    if (first_fault) return err(*first_fault);
    return {};
}

Result<StructRegistry, ValueFault> struct_registry_copy(const StructRegistry& source) {
    StructRegistry copy;
    copy.types = source.types;
    copy.free = source.free;
    copy.max_slots = source.max_slots;
    copy.slots.resize(source.slots.size());
    std::optional<ValueFault> first_fault;
    for (std::size_t j = 0; j < source.slots.size(); ++j) {
        const StructSlot& from = source.slots[j];
        StructSlot& to = copy.slots[j];
        to.type_index = from.type_index;
        to.type_serial = from.type_serial;
        to.hashed = from.hashed;
        if (!from.live) continue;
        to.fields = from.fields;
        to.count = from.count;
        to.live = true;
        clone_copied_fields(to.fields, first_fault);
    }
    if (first_fault) return err(*first_fault);
    return copy;
}

std::string hashed_instance_mutation_text(std::string_view type_name) {
    std::string text = "cannot mutate '";
    text += type_name;
    text += "' after it has been hashed (used as dict/set key)";
    return text;
}

std::size_t struct_registry_live_count(const StructRegistry& registry) {
    std::size_t live = 0;
    for (const StructSlot& slot : registry.slots) live += slot.live ? 1 : 0;
    return live;
}

}  // namespace morvel::values
