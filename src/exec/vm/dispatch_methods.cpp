// Method calls by receiver kind: the fields, methods and static methods of struct instances,
// the static methods of struct type objects, the ancestors' methods behind `super`, and the
// attributes of every other Python object.
#include "exec/vm/dispatch_methods.h"

#include "bytecode/operand_layout.h"
#include "exec/vm/bound_methods.h"
#include "exec/vm/call_support.h"
#include "exec/vm/dispatch_calls.h"
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/member_cache.h"
#include "exec/vm/ops/attribute_names.h"
#include "exec/vm/ops/exact_builtin_methods.h"
#include "exec/vm/ops/held_ref.h"
#include "exec/vm/ops/python_access.h"
#include "exec/vm/python_calls.h"
#include "exec/vm/python_method_cache.h"
#include "objects/types/py_method_objects.h"
#include "runtime/value_counts.h"
#include "python/errors.h"
#include "python/ref.h"
#include "runtime/attribute_messages.h"
#include "runtime/python_values.h"
#include "values/object_table.h"
#include "values/struct_registry.h"

#include <Python.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::vm::ops {

using values::StructRegistry;
using values::Value;

namespace {

// Calls with more arguments than this take the generic path.
constexpr size_t kInlineMethodArgs = 8;

// Calls the Python object with the Python forms of the words and pushes the result.
Result<void, VMError> call_and_push(Frame& frame, PyObject* callable, std::span<const Value> args) {
    auto result = call_python_plain(callable, args, nullptr);
    if (!result) return err(std::move(result).error());
    frame.stack.push(*result);
    return {};
}

// Calls a method descriptor of the receiver's type with the receiver first and the Python forms
// of the (borrowed) words after it, as the bound method would; the result is a word the caller
// owns.
Result<Value, VMError> call_descriptor(PyObject* descriptor, PyObject* receiver, std::span<const Value> args) {
    // One slot before the receiver lets the callee reuse the array for a bound call of its own.
    std::array<PyObject*, kInlineMethodArgs + 2> stack;
    stack[1] = receiver;
    // Objects of handles are borrowed (the caller holds the words); only the forms made for
    // other words are owned, and dropped after the call.
    size_t converted = 0;
    uint32_t owned = 0;
    struct Release {
        std::array<PyObject*, kInlineMethodArgs + 2>& stack;
        size_t& converted;
        uint32_t& owned;
        ~Release() {
            for (size_t i = 0; i < converted; ++i) {
                if ((owned >> i) & 1U) Py_DECREF(stack[i + 2]);
            }
        }
    } release{stack, converted, owned};
    for (Value arg : args) {
        if (arg.is_py_object()) {
            auto object = values::object_table().borrow(arg.index());
            if (!object) return err(value_fault_error(object.error()));
            stack[2 + converted++] = *object;
            continue;
        }
        auto object = held_python(arg);
        if (!object) return err(std::move(object).error());
        owned |= 1U << converted;
        stack[2 + converted++] = object->release();
    }
    HeldRef result(PyObject_Vectorcall(descriptor, stack.data() + 1, (args.size() + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                       nullptr));
    if (!result) return err(take_python_error());
    return value_from_python(result.get());
}

// Calls a method object found on a receiver: VM code runs in a frame of its own (with `super`
// bound when a method receiver is given), anything else is called as Python.
Result<bool, VMError> call_method_object(VM& vm, FramePtr& current, PyObject* method, TakenWords& args,
                                         const MethodReceiver* method_receiver) {
    auto carried = vm_code_of(method, vm.structs());
    if (!carried) return err(std::move(carried).error());
    if (*carried) {
        MORVEL_TRY(enter_code(vm, current, std::move((*carried)->code), std::move((*carried)->closure), args, {},
                              method_receiver));
        return true;
    }
    MORVEL_TRY(call_and_push(*current, method, args.view()));
    return false;
}

// The same for an entry of a method table.
Result<bool, VMError> call_table_entry(VM& vm, FramePtr& current, const values::ObjectRef& entry, TakenWords& args,
                                       const MethodReceiver* method_receiver) {
    auto object = entry.object();
    if (!object) return err(value_fault_error(object.error()));
    py::Ref held = py::Ref::steal(*object);
    return call_method_object(vm, current, held.get(), args, method_receiver);
}

// Calls a callee word found on a receiver: a function word runs in a frame of its own, any other
// word is called through its Python form.
Result<bool, VMError> call_word(VM& vm, FramePtr& current, Value callee, TakenWords& args) {
    if (callee.is_function()) {
        values::FunctionEntry* entry = vm.functions().find(callee);
        if (entry == nullptr) return err(invalid_function_index(callee, vm.functions()));
        MORVEL_TRY(enter_code(vm, current, entry->code, entry->closure, args, {}));
        return true;
    }
    auto object = value_to_python(callee);
    if (!object) return err(std::move(object).error());
    MORVEL_TRY(call_and_push(*current, object->get(), args.view()));
    return false;
}

Result<bool, VMError> call_on_instance(VM& vm, FramePtr& current, TakenWords& receiver_word, std::string_view name,
                                       TakenWords& args) {
    const Value receiver = receiver_word.view()[0];
    StructRegistry& registry = vm.structs();
    const uint32_t handle = receiver.index();
    if (handle >= registry.slots.size() || !registry.slots[handle].live) {
        return err(VMError::runtime_error("invalid struct instance index " + std::to_string(handle)));
    }
    const values::StructSlot& slot = registry.slots[handle];
    if (slot.type_index >= registry.types.size()) {
        return err(VMError::runtime_error("invalid struct type index " + std::to_string(slot.type_index)));
    }
    const values::StructType& type = registry.types[slot.type_index];
    for (size_t i = 0; i < type.fields.size() && i < slot.fields.size(); ++i) {
        if (type.fields[i].name == name) return call_word(vm, current, slot.fields[i], args);
    }
    if (const values::ObjectRef* method = type.methods.find(name)) {
        // The receiver's count moves in front of the arguments.
        std::vector<Value>& words = args.words();
        words.insert(words.begin(), receiver);
        receiver_word.forget();
        const MethodReceiver bound{receiver, std::nullopt, name};
        return call_table_entry(vm, current, *method, args, &bound);
    }
    if (const values::ObjectRef* method = type.static_methods.find(name)) {
        return call_table_entry(vm, current, *method, args, nullptr);
    }
    return err(VMError::runtime_error(struct_attribute_error(type, name)));
}

Result<bool, VMError> call_on_object(VM& vm, FramePtr& current, Value receiver, std::string_view name,
                                     TakenWords& args) {
    auto object = held_python(receiver);
    if (!object) return err(std::move(object).error());
    if (auto index = vm.struct_type_objects.empty() ? std::nullopt : vm.struct_type_objects.find(object->get())) {
        StructRegistry& registry = vm.structs();
        if (*index >= registry.types.size()) return err(VMError::runtime_error("invalid struct type index " +
                                                                              std::to_string(*index)));
        const values::StructType& type = registry.types[*index];
        const values::ObjectRef* method = type.static_methods.find(name);
        if (method == nullptr) return err(VMError::runtime_error(struct_attribute_error(type, name)));
        return call_table_entry(vm, current, *method, args, nullptr);
    }
    auto super_method = super_method_call(vm, object->get(), name);
    if (!super_method) return err(std::move(super_method).error());
    if (*super_method) {
        BoundCall& bound = **super_method;
        std::vector<Value>& words = args.words();
        words.insert(words.begin(), bound.receiver);
        std::optional<std::string_view> defining;
        if (bound.defining_type) defining = *bound.defining_type;
        // A super call inside the method continues above the type that defines it.
        const MethodReceiver method_receiver{bound.receiver, defining};
        return call_method_object(vm, current, bound.function.get(), args, &method_receiver);
    }
    if (args.view().size() <= kInlineMethodArgs) {
        if (PyObject* descriptor = cached_method_descriptor(object->get(), name)) {
            auto result = call_descriptor(descriptor, object->get(), args.view());
            if (!result) return err(std::move(result).error());
            current->stack.push(*result);
            return false;
        }
    }
    HeldRef method_name(attribute_name(name));
    if (!method_name) return err(take_python_error());
    py::Ref method = py::Ref::steal(PyObject_GetAttr(object->get(), method_name.get()));
    if (!method) return err(ops::attribute_lookup_error(object->get(), name));
    // Only a function of this VM runs in a frame here: any other attribute, a Python bound
    // method included, is called as Python and brings its own receiver.
    if (auto target = function_word_forms().frame_target) {
        compiler::CodeRef code;
        ClosureRef closure;
        if (target(method.get(), code, closure) == 1) {
            MORVEL_TRY(enter_code(vm, current, std::move(code), std::move(closure), args, {}));
            return true;
        }
    }
    MORVEL_TRY(call_and_push(*current, method.get(), args.view()));
    return false;
}

// Takes the operands off the stack and gives their counts back when the fast path below is done
// with them, however it ends.
class OperandsTaken {
public:
    OperandsTaken(values::StructRegistry& registry, ValueStack& stack, size_t count)
        : registry_(registry), stack_(stack), count_(count) {}
    OperandsTaken(const OperandsTaken&) = delete;
    OperandsTaken& operator=(const OperandsTaken&) = delete;
    ~OperandsTaken() {
        std::array<Value, kInlineMethodArgs + 1> words;
        std::copy(stack_.end() - count_, stack_.end(), words.begin());
        stack_.truncate(stack_.size() - count_);
        for (size_t i = 0; i < count_; ++i) vm_value_discard(registry_, words[i]);
    }

private:
    values::StructRegistry& registry_;
    ValueStack& stack_;
    size_t count_;
};

// A method of a Python receiver whose type has fixed methods, called with the receiver and the
// arguments read where they lie on the stack: no bound method, no vectors of taken words. False
// when the receiver is not served here; nothing has changed then.
Result<bool, VMError> call_fixed_method(VM& vm, Frame& frame, std::string_view name, uint32_t count) {
    if (count > kInlineMethodArgs) return false;
    const Value* operands = frame.stack.end() - (count + 1);
    if (!operands[0].is_py_object()) return false;
    // The receiver stays on the stack, counted, until the call is done with it.
    auto object = python_operand(operands[0]);
    if (!object) return false;
    PyObject* receiver = object->get();
    if (count <= 2 && (PyDict_CheckExact(receiver) || PyList_CheckExact(receiver))) {
        // The operands stay on the stack, counted, during the call, and leave it after,
        // whatever it gave.
        Value got = Value::nil();
        auto served = exact_builtin_method(receiver, name, std::span<const Value>(operands + 1, count), got);
        if (!served || *served) {
            std::array<Value, 3> words{};
            const size_t taken = count + 1;
            std::copy(frame.stack.end() - taken, frame.stack.end(), words.begin());
            frame.stack.truncate(frame.stack.size() - taken);
            // A broken word is skipped so that the others are still given back.
            (void)release_python_operands(vm.structs(), std::span<const Value>(words.data(), taken));
            if (!served) return err(std::move(served).error());
            frame.stack.push(got);
            return true;
        }
    }
    if (!vm.struct_type_objects.empty() && vm.struct_type_objects.find(receiver)) return false;
    if (types::as_super_proxy(receiver) != nullptr) return false;
    PyObject* descriptor = cached_method_descriptor(receiver, name);
    if (descriptor == nullptr) return false;

    Result<Value, VMError> result = Value::nil();
    {
        // The operands leave the stack, their counts given back, whatever the call gives.
        OperandsTaken taken(vm.structs(), frame.stack, count + 1);
        result = call_descriptor(descriptor, receiver, std::span<const Value>(operands + 1, count));
    }
    if (!result) return err(std::move(result).error());
    frame.stack.push(*result);
    return true;
}

// A method of a struct instance that its member cache entry says runs as a plain frame: an
// instance method with the receiver as its first local, or a static method, whose receiver is
// given back once the frame has started (as the general path gives it back after the call).
// False, with nothing changed, for everything the general path serves.
bool call_cached_method(VM& vm, FramePtr& current, const compiler::CodeObject& code, uint32_t name_index,
                        uint32_t count) {
    Frame& frame = *current;
    const Value receiver = frame.stack.end()[-static_cast<ptrdiff_t>(count) - 1];
    StructRegistry& registry = vm.structs();
    const LiveInstance instance = live_instance(registry, receiver);
    if (instance.slot == nullptr) return false;
    const compiler::MemberCacheEntry& entry = member_entry(code, name_index, *instance.type);
    auto* closure = static_cast<ClosureScope*>(entry.closure);
    switch (member_kind(entry)) {
    case MemberKind::Method:
        return entry.position == count + 1 && plain_method_call(vm, current, *entry.code, closure, count + 1);
    case MemberKind::StaticMethod: {
        if (entry.position != count || !plain_method_call(vm, current, *entry.code, closure, count)) return false;
        ValueStack& caller = vm.frames.back()->stack;
        caller.truncate(caller.size() - 1);
        if (!values::struct_slot_release_shared(*instance.slot)) vm_value_discard(registry, receiver);
        return true;
    }
    default:
        return false;
    }
}

// The struct-instance side: the receiver under the arguments is a struct word.
[[gnu::noinline]] Result<bool, VMError> call_struct_method(VM& vm, FramePtr& current, std::string_view name,
                                                           uint32_t count) {
    Frame& frame = *current;
    StructRegistry& registry = vm.structs();
    TakenWords args(registry);
    args.take_top(frame.stack, count);
    TakenWords receiver_word(registry);
    receiver_word.take_one(frame.stack.pop_or_nil());
    return call_on_instance(vm, current, receiver_word, name, args);
}

// Every other receiver: Python objects, struct type objects, `super`.
[[gnu::noinline]] Result<bool, VMError> call_object_method(VM& vm, FramePtr& current, std::string_view name,
                                                           uint32_t count) {
    Frame& frame = *current;
    auto fixed = call_fixed_method(vm, frame, name, count);
    if (!fixed) return err(std::move(fixed).error());
    if (*fixed) return false;

    StructRegistry& registry = vm.structs();
    TakenWords args(registry);
    args.take_top(frame.stack, count);
    TakenWords receiver_word(registry);
    const Value receiver = frame.stack.pop_or_nil();
    receiver_word.take_one(receiver);
    return call_on_object(vm, current, receiver, name, args);
}

}  // namespace

Result<bool, VMError> call_method(VM& vm, FramePtr& current, Host& host, uint32_t arg) {
    (void)host;
    Frame& frame = *current;
    const auto [name_index, count] = compiler::decode_method_call(arg);
    const compiler::CodeObject& code = *frame.code;
    if (name_index < code.names().size() && frame.stack.size() > count &&
        frame.stack.end()[-static_cast<ptrdiff_t>(count) - 1].is_struct() &&
        call_cached_method(vm, current, code, name_index, count)) {
        return true;
    }
    // `get` on an exact dict and `append` on an exact list were tried by the dispatch loop.
    auto found = code_name(frame, name_index);
    if (!found) return err(std::move(found).error());
    if (frame.stack.size() < uint64_t{count} + 1) return err(VMError::stack_underflow());
    const std::string& name = **found;
    if (frame.stack.end()[-static_cast<ptrdiff_t>(count) - 1].is_struct()) {
        return call_struct_method(vm, current, name, count);
    }
    return call_object_method(vm, current, name, count);
}

}  // namespace morvel::vm::ops
