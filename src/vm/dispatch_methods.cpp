/*
 * Executes a method call: decodes the name and argument count, takes the arguments and the
 * receiver off the stack, and looks the name up on the receiver. Struct instances are searched
 * through the StructRegistry, and other receivers go through their Python form. The callee then
 * either gets a code frame of its own or is called as a Python object whose result is pushed at
 * once. The boolean result tells these two outcomes apart: true for an entered frame, false for a
 * pushed result.
 */
#include "vm/dispatch_methods.h"

#include "python/errors.h"
#include "python/ref.h"
#include "values/struct_registry.h"
#include "vm/attribute_messages.h"
#include "vm/call_support.h"
#include "vm/dispatch_ops.h"
#include "vm/python_calls.h"
#include "vm/python_values.h"

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::vm::ops {

using values::StructRegistry;
using values::Value;

namespace {

constexpr uint32_t kArgumentMask = 0xFFFF;

// Calls the Python object with the Python forms of the words and pushes the result.
Result<void, VMError> call_and_push(Frame& frame, PyObject* callable, std::span<const Value> args) {
    // On failure nothing is pushed, and the error goes to the caller as it is.
    auto result = call_python_plain(callable, args, nullptr);
    if (!result) return err(std::move(result).error());
    frame.stack.push(*result);
    return {};
}

// Calls a callee word found on a receiver: a function word runs in a frame of its own, any other
// word is called through its Python form.
Result<bool, VMError> call_word(VM& vm, FramePtr& current, Value callee, TakenWords& args) {
    if (callee.is_function()) {
        values::FunctionEntry* entry = vm.functions().find(callee);
        // A function word can outlive its table entry, so a failed look-up is reported as an error
        // instead of being dereferenced.
        if (entry == nullptr) return err(invalid_function_index(callee, vm.functions()));
        MORVEL_TRY(enter_code(vm, current, entry->code, entry->closure, args, {}));
        return true;
    }
    // The object stays in this local for the whole call, so the callable cannot be freed while it
    // runs.
    auto object = value_to_python(callee);
    if (!object) return err(std::move(object).error());
    MORVEL_TRY(call_and_push(*current, object->get(), args.view()));
    return false;
}

// Fields are searched before static methods, so a field that holds a callable hides a static
// method of the same name.
Result<bool, VMError> call_on_instance(VM& vm, FramePtr& current, Value receiver, std::string_view name,
                                       TakenWords& args) {
    StructRegistry& registry = vm.structs();
    const uint32_t handle = receiver.index();
    // The handle is checked against the slot table and the live flag before the slot is read,
    // because a freed slot keeps its place in the table.
    if (handle >= registry.slots.size() || !registry.slots[handle].live) {
        return err(VMError::runtime_error("invalid struct instance index " + std::to_string(handle)));
    }
    const values::StructSlot& slot = registry.slots[handle];
    if (slot.type_index >= registry.types.size()) {
        return err(VMError::runtime_error("invalid struct type index " + std::to_string(slot.type_index)));
    }
    const values::StructType& type = registry.types[slot.type_index];
    // Names come from the type and values from the slot, so the loop stops at the shorter of the
    // two lists.
    for (size_t i = 0; i < type.fields.size() && i < slot.fields.size(); ++i) {
        if (type.fields[i].name == name) return call_word(vm, current, slot.fields[i], args);
    }
    if (type.methods.contains(name)) {
        // The receiver goes in front as its Python proxy, which this build does not have yet.
        return err(VMError::runtime_error("cannot call method '" + std::string(name) + "' of '" + type.name +
                                          "': struct methods are not available"));
    }
    if (const values::ObjectRef* method = type.static_methods.find(name)) {
        auto object = method->object();
        if (!object) return err(value_fault_error(object.error()));
        // The reference from object() is owned here; held keeps the method alive during the call
        // and releases it on every way out, MORVEL_TRY's early return included.
        py::Ref held = py::Ref::steal(*object);
        MORVEL_TRY(call_and_push(*current, held.get(), args.view()));
        return false;
    }
    return err(VMError::runtime_error(struct_attribute_error(type, name)));
}

// Handles receivers that are not struct instances. An object registered as a struct type offers
// its static methods only; anything else gets Python's ordinary attribute look-up, so bound
// methods arrive with their receiver already attached.
Result<bool, VMError> call_on_object(VM& vm, FramePtr& current, Value receiver, std::string_view name,
                                     TakenWords& args) {
    auto object = value_to_python(receiver);
    if (!object) return err(std::move(object).error());
    // This look-up comes first, and a name missing from the struct type ends in an error without
    // falling back to Python attributes.
    if (auto index = vm.struct_type_objects.find(object->get())) {
        StructRegistry& registry = vm.structs();
        if (*index >= registry.types.size()) return err(VMError::runtime_error("invalid struct type index " +
                                                                              std::to_string(*index)));
        const values::StructType& type = registry.types[*index];
        const values::ObjectRef* method = type.static_methods.find(name);
        if (method == nullptr) return err(VMError::runtime_error(struct_attribute_error(type, name)));
        auto found = method->object();
        if (!found) return err(value_fault_error(found.error()));
        py::Ref held = py::Ref::steal(*found);
        MORVEL_TRY(call_and_push(*current, held.get(), args.view()));
        return false;
    }
    // The length is passed explicitly because a string_view need not end in a zero byte.
    py::Ref attribute_name =
        py::Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!attribute_name) return err(take_python_error());
    py::Ref method = py::Ref::steal(PyObject_GetAttr(object->get(), attribute_name.get()));
    if (!method) {
        // Only a missing attribute gets a suggestion; a getter that raised keeps its own text.
        const bool missing = PyErr_ExceptionMatches(PyExc_AttributeError) != 0;
        // Taking the text comes after the type test, since PyErr_ExceptionMatches needs the
        // exception still pending.
        std::string text = py::take_error_text();
        if (missing) text = append_attribute_suggestions(object->get(), name, std::move(text));
        return err(VMError::runtime_error(std::move(text)));
    }
    MORVEL_TRY(call_and_push(*current, method.get(), args.view()));
    return false;
}

}  // namespace

Result<bool, VMError> call_method(VM& vm, FramePtr& current, Host& host, uint32_t arg) {
    (void)host;
    Frame& frame = *current;
    // The operand packs two 16-bit halves: 0x00030002 means name 3 with 2 arguments.
    const uint32_t name_index = arg >> 16;
    const uint32_t count = arg & kArgumentMask;
    auto found = code_name(frame, name_index);
    if (!found) return err(std::move(found).error());
    // The extra word is the receiver, which lies below the arguments: 2 arguments need 3 words.
    // Checking before anything is taken leaves the stack untouched on underflow.
    if (frame.stack.size() < uint64_t{count} + 1) return err(VMError::stack_underflow());
    const std::string& name = **found;

    StructRegistry& registry = vm.structs();
    TakenWords args(registry);
    // The arguments lie on top, so they must come off before the receiver can be popped.
    args.take_top(frame.stack, count);
    TakenWords receiver_word(registry);
    const Value receiver = frame.stack.pop_or_nil();
    // receiver_word holds the popped word until the call below returns, while the plain copy in
    // receiver is what the look-ups read.
    receiver_word.take_one(receiver);
    if (receiver.is_struct()) return call_on_instance(vm, current, receiver, name, args);
    return call_on_object(vm, current, receiver, name, args);
}

}  // namespace morvel::vm::ops
