// Attribute and item access: struct fields, methods bound to their instance, static methods and
// the refusal of undeclared or frozen fields on instances; static methods of struct type objects; variants of enum type
// objects; the host for everything else. Counts: popped operands are given back once the
// instruction is done with them, a pushed field or method takes a count of its own, and a
// stored value's count moves into the field.
#include "exec/vm/dispatch_access.h"
#include "bytecode/operand_layout.h"
#include "exec/vm/dispatch_ops.h"

#include "exec/vm/bound_methods.h"
#include "exec/vm/member_cache.h"
#include "exec/vm/ops/collection_builders.h"
#include "exec/vm/ops/held_ref.h"
#include "exec/vm/ops/python_access.h"
#include "python/ref.h"
#include "runtime/attribute_messages.h"
#include "runtime/enum_table.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"
#include "values/struct_registry.h"
#include "values/value_ops.h"

#include <optional>
#include <utility>
#include <string>
#include <string_view>

namespace morvel::vm::ops {

using values::StructRegistry;
using values::StructSlot;
using values::StructType;
using values::Value;

namespace {

// GetItem's argument for the form with start, stop and step under the receiver.

struct Instance {
    StructSlot* slot;
    const StructType* type;
};

Result<Instance, VMError> instance_of(StructRegistry& registry, Value receiver) {
    uint32_t handle = receiver.index();
    if (handle >= registry.slots.size() || !registry.slots[handle].live) {
        return err(VMError::internal_fault("struct value names no live instance"));
    }
    StructSlot& slot = registry.slots[handle];
    if (slot.type_index >= registry.types.size()) return err(VMError::internal_fault("struct instance has an unknown type"));
    const StructType& type = registry.types[slot.type_index];
    if (slot.fields.size() != type.fields.size()) return err(VMError::internal_fault("struct instance does not match its type's fields"));
    return Instance{&slot, &type};
}

std::optional<size_t> field_position(const StructType& type, std::string_view name) {
    for (size_t i = 0; i < type.fields.size(); ++i) {
        if (type.fields[i].name == name) return i;
    }
    return std::nullopt;
}

// The table's handle as a word with a count of its own.
Result<Value, VMError> counted_handle(const values::ObjectRef& ref) {
    if (ref.empty()) return err(VMError::internal_fault("method table entry holds no function"));
    Value word = ref.word();
    auto taken = values::value_clone(word);
    if (!taken) return err(value_fault_error(taken.error()));
    return word;
}

// Fields shadow methods, methods shadow static methods.
Result<Value, VMError> instance_attribute(VM& vm, Value receiver, std::string_view name) {
    StructRegistry& registry = vm.structs();
    auto instance = instance_of(registry, receiver);
    if (!instance) return err(std::move(instance).error());
    const StructType& type = *instance->type;
    if (auto position = field_position(type, name)) {
        Value field = instance->slot->fields[*position];
        MORVEL_TRY(vm_value_retain(registry, field));
        return field;
    }
    if (const values::ObjectRef* method = type.methods.find(name)) {
        return bind_instance_method(vm, type, name, *method, receiver.index());
    }
    if (const values::ObjectRef* method = type.static_methods.find(name)) return counted_handle(*method);
    return err(VMError::runtime_error(struct_attribute_error(type, name)));
}

Result<Value, VMError> struct_type_attribute(VM& vm, uint32_t index, std::string_view name) {
    StructRegistry& registry = vm.structs();
    if (index >= registry.types.size()) return err(VMError::internal_fault("struct type object names an unknown type"));
    const StructType& type = registry.types[index];
    const values::ObjectRef* method = type.static_methods.find(name);
    if (method == nullptr) return err(VMError::runtime_error(struct_attribute_error(type, name)));
    auto object = method->object();
    if (!object) return err(value_fault_error(object.error()));
    py::Ref held = py::Ref::steal(*object);
    return value_from_python(held.get());
}

Result<Value, VMError> enum_type_attribute(VM& vm, uint32_t index, std::string_view name) {
    if (index >= vm.enums.types.size()) return err(VMError::internal_fault("enum type object names an unknown enum"));
    const EnumType& type = vm.enums.types[index];
    auto symbol = enum_variant_symbol(type.variants, name);
    if (!symbol) {
        return err(VMError::runtime_error("enum '" + type.name + "' has no variant '" + std::string(name) + "'"));
    }
    return Value::symbol(*symbol);
}

// The attribute when the receiver is a registered struct or enum type object; none otherwise.
Result<std::optional<Value>, VMError> type_object_attribute(VM& vm, Value receiver, std::string_view name) {
    // Type objects are always object handles; skip the table look-up while nothing is registered.
    if (!receiver.is_py_object() || (vm.struct_type_objects.empty() && vm.enum_type_objects.empty())) {
        return std::optional<Value>{};
    }
    auto object = value_to_python(receiver);
    if (!object) return err(std::move(object).error());
    if (auto index = vm.struct_type_objects.find(object->get())) {
        auto found = struct_type_attribute(vm, *index, name);
        if (!found) return err(std::move(found).error());
        return std::optional<Value>(*found);
    }
    if (auto index = vm.enum_type_objects.find(object->get())) {
        auto found = enum_type_attribute(vm, *index, name);
        if (!found) return err(std::move(found).error());
        return std::optional<Value>(*found);
    }
    return std::optional<Value>{};
}

Result<Value, VMError> attribute_of(VM& vm, Host& host, Value receiver, std::string_view name) {
    if (receiver.is_struct()) return instance_attribute(vm, receiver, name);
    auto typed = type_object_attribute(vm, receiver, name);
    if (!typed) return err(std::move(typed).error());
    if (*typed) return **typed;
    return host.get_attr(receiver, name);
}

// Stores `value` (its count moves into the field on success; the caller keeps it on failure).
Result<void, VMError> assign_field(VM& vm, Value receiver, std::string_view name, Value value) {
    StructRegistry& registry = vm.structs();
    auto instance = instance_of(registry, receiver);
    if (!instance) return err(std::move(instance).error());
    const StructType& type = *instance->type;
    if (instance->slot->hashed) return err(VMError::runtime_error(values::hashed_instance_mutation_text(type.name)));
    auto position = field_position(type, name);
    if (!position) return err(VMError::runtime_error(struct_attribute_error(type, name)));
    Value old = instance->slot->fields[*position];
    instance->slot->fields[*position] = value;
    return vm_value_release(registry, old);
}

// Pushes the result, or passes its error on; the popped operands are given back either way.
Result<void, VMError> finish(VM& vm, Frame& frame, Result<Value, VMError> result, std::span<const Value> popped) {
    auto released = vm_values_release(vm.structs(), popped);
    if (!result) return err(std::move(result).error());
    frame.stack.push(*result);
    return released;
}

Result<void, VMError> finish(VM& vm, Result<void, VMError> result, std::span<const Value> popped) {
    auto released = vm_values_release(vm.structs(), popped);
    MORVEL_TRY(std::move(result));
    return released;
}

}  // namespace

namespace {

// Gives back the receiver word of an instance whose slot is at hand.
Result<void, VMError> release_receiver(StructRegistry& registry, StructSlot& slot, Value receiver) {
    if (values::struct_slot_release_shared(slot)) return {};
    return vm_value_release(registry, receiver);
}

[[gnu::noinline]] Result<void, VMError> get_attribute_general(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    auto name = code_name(frame, arg);
    if (!name) return err(std::move(name).error());
    Value receiver = frame.stack.pop_or_nil();
    auto result = attribute_of(vm, host, receiver, **name);
    const Value popped[] = {receiver};
    return finish(vm, frame, std::move(result), popped);
}

[[gnu::noinline]] Result<void, VMError> set_attribute_general(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    auto name = code_name(frame, arg);
    if (!name) return err(std::move(name).error());
    Value value = frame.stack.pop_or_nil();
    Value receiver = frame.stack.pop_or_nil();
    if (receiver.is_struct()) {
        auto stored = assign_field(vm, receiver, **name, value);
        if (stored) {
            const Value popped[] = {receiver};
            return finish(vm, std::move(stored), popped);
        }
        const Value popped[] = {value, receiver};
        return finish(vm, std::move(stored), popped);
    }
    auto stored = host.set_attr(receiver, **name, value);
    const Value popped[] = {value, receiver};
    return finish(vm, std::move(stored), popped);
}

}  // namespace

// A field of a struct instance is read and written through the code's member cache; everything
// else (methods, static methods, errors, other receivers) takes the general path.
Result<void, VMError> get_attribute(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (arg < code.names().size() && !frame.stack.empty() && frame.stack.end()[-1].is_struct()) {
        StructRegistry& registry = vm.structs();
        const Value receiver = frame.stack.end()[-1];
        const LiveInstance instance = live_instance(registry, receiver);
        if (const Value* field = cached_field(code, arg, instance)) {
            // The field's count is taken before the receiver's is given back, which may free it.
            const Value value = *field;
            MORVEL_TRY(vm_value_retain(registry, value));
            frame.stack.end()[-1] = value;
            return release_receiver(registry, *instance.slot, receiver);
        }
    }
    return get_attribute_general(vm, frame, host, arg);
}

Result<void, VMError> set_attribute(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    const compiler::CodeObject& code = *frame.code;
    if (arg < code.names().size() && frame.stack.size() >= 2 && frame.stack.end()[-2].is_struct()) {
        StructRegistry& registry = vm.structs();
        const Value receiver = frame.stack.end()[-2];
        const LiveInstance instance = live_instance(registry, receiver);
        // A hashed instance refuses the store on the general path.
        if (instance.slot != nullptr && !instance.slot->hashed) {
            if (Value* field = cached_field(code, arg, instance)) {
                const Value value = frame.stack.end()[-1];
                frame.stack.truncate(frame.stack.size() - 2);
                const Value old = std::exchange(*field, value);
                // The old word first: giving back the receiver may free the instance.
                auto released = vm_value_release(registry, old);
                auto receiver_released = release_receiver(registry, *instance.slot, receiver);
                MORVEL_TRY(std::move(released));
                return receiver_released;
            }
        }
    }
    return set_attribute_general(vm, frame, host, arg);
}

Result<void, VMError> get_item(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    if (arg != compiler::kSliceForm && frame.stack.size() >= 2 && frame.stack.end()[-2].is_py_object()) {
        // A Python receiver is read as every host reads it (python_get_item), its count traded
        // for a reference of the read's own under one hold of the table lock; a dead handle
        // takes the host's road, which reports it.
        Value* const operands = frame.stack.end() - 2;
        if (HeldRef receiver(values::object_table().take(operands[0].index())); receiver) {
            const Value index = operands[1];
            frame.stack.top_ref() = operands;
            auto result = python_object_get_item(receiver.get(), index);
            Result<void, VMError> released;
            if (!give_back_is_free(index)) released = release_python_operands(vm.structs(), std::span<const Value>(&index, 1));
            if (!result) return err(std::move(result).error());
            *frame.stack.top_ref()++ = *result;
            return released;
        }
    }
    if (arg != compiler::kSliceForm) {
        Value index = frame.stack.pop_or_nil();
        Value receiver = frame.stack.pop_or_nil();
        auto result = host.get_item(receiver, index);
        const Value popped[] = {index, receiver};
        if (receiver.is_py_object()) {
            // The read ran through the Python API, with the GIL held.
            auto released = release_python_operands(vm.structs(), popped);
            if (!result) return err(std::move(result).error());
            frame.stack.push(*result);
            return released;
        }
        return finish(vm, frame, std::move(result), popped);
    }
    Value step = frame.stack.pop_or_nil();
    Value stop = frame.stack.pop_or_nil();
    Value start = frame.stack.pop_or_nil();
    Value receiver = frame.stack.pop_or_nil();
    const Value parts[] = {start, stop, step};
    auto slice = build_slice(parts);
    Result<Value, VMError> result = Value::nil();
    if (slice) {
        result = host.get_item(receiver, *slice);
        auto dropped = vm_value_release(vm.structs(), *slice);
        if (result && !dropped) {
            (void)vm_value_release(vm.structs(), *result);
            result = err(std::move(dropped).error());
        }
    } else {
        result = err(std::move(slice).error());
    }
    const Value popped[] = {start, stop, step, receiver};
    return finish(vm, frame, std::move(result), popped);
}

namespace {

// The position a small int names in a list of `size` items, counting from the end when
// negative; -1 when it is outside, so the general road raises Python's own IndexError.
Py_ssize_t list_position(Value key, Py_ssize_t size) {
    if (!key.is_int()) return -1;
    int64_t index = key.as_int();
    if (index < 0) index += size;
    return index >= 0 && index < size ? static_cast<Py_ssize_t>(index) : -1;
}

// SetItem into an exact dict, or into an exact list at a small-int position inside it, with the
// receiver, key and value read where they lie on the stack: the one PyDict_SetItem or
// PyList_SetItem python_set_item makes, without the host's general road. False with nothing
// changed for any other receiver or position.
Result<bool, VMError> set_item_exact(values::StructRegistry& registry, ValueStack& stack) {
    if (stack.size() < 3) return false;
    Value* const operands = stack.end() - 3;
    if (!operands[0].is_py_object()) return false;
    const Value index = operands[1];
    const Value value = operands[2];
    auto& table = values::object_table();
    // The receiver's count is given up for a reference of the store's own.
    HeldRef receiver(table.take_exact(operands[0].index(), &PyDict_Type));
    if (!receiver) {
        if (!index.is_int()) return false;
        auto object = table.borrow(operands[0].index());
        if (!object || !PyList_CheckExact(*object) || list_position(index, PyList_GET_SIZE(*object)) < 0) return false;
        receiver = HeldRef(table.take_exact(operands[0].index(), &PyList_Type));
        if (!receiver) return false;
    }
    Result<void, VMError> stored;
    {
        // The key's form first, then the value's, as python_set_item makes them.
        auto key = python_operand(index);
        if (!key) {
            stored = err(std::move(key).error());
        } else if (auto assigned = python_operand(value); !assigned) {
            stored = err(std::move(assigned).error());
        } else if (PyDict_CheckExact(receiver.get())) {
            if (PyDict_SetItem(receiver.get(), key->get(), assigned->get()) < 0) stored = err(take_python_error());
        } else {
            // PyList_SetItem takes over the reference and drops the item it replaces. The
            // position is found again: a finaliser run by the conversions may have resized the
            // list, and outside it PyList_SetItem raises the IndexError the general road would.
            const Py_ssize_t at = list_position(index, PyList_GET_SIZE(receiver.get()));
            if (PyList_SetItem(receiver.get(), at, assigned->new_ref()) < 0) stored = err(take_python_error());
        }
    }
    stack.top_ref() = operands;
    // The operands go back in the general road's order: value, key, receiver (whose reference
    // goes when the store's own does).
    Result<void, VMError> released;
    if (!give_back_is_free(value) || !give_back_is_free(index)) {
        const Value given[] = {value, index};
        released = release_python_operands(registry, given);
    }
    MORVEL_TRY(std::move(stored));
    MORVEL_TRY(std::move(released));
    return true;
}

}  // namespace

Result<void, VMError> set_item(VM& vm, Frame& frame, Host& host) {
    auto exact = set_item_exact(vm.structs(), frame.stack);
    if (!exact) return err(std::move(exact).error());
    if (*exact) return {};
    Value value = frame.stack.pop_or_nil();
    Value index = frame.stack.pop_or_nil();
    Value receiver = frame.stack.pop_or_nil();
    auto stored = host.set_item(receiver, index, value);
    const Value popped[] = {value, index, receiver};
    // A store into a Python object ran through the Python API, with the GIL held.
    if (receiver.is_py_object()) {
        auto released = release_python_operands(vm.structs(), popped);
        MORVEL_TRY(std::move(stored));
        return released;
    }
    return finish(vm, std::move(stored), popped);
}

}  // namespace morvel::vm::ops
