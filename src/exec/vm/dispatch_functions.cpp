// MakeFunction and PatchClosure: function words made from nested code with the locals they
// capture, and bindings added to a function's closure afterwards.
#include "exec/vm/dispatch_calls.h"

#include "exec/vm/call_support.h"
#include "exec/vm/python_calls.h"
#include "runtime/function_table.h"
#include "runtime/native_closure_scope.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <memory>

namespace morvel::vm::ops {

Result<void, VMError> make_function(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    values::StructRegistry& registry = vm.structs();
    TakenWords popped(registry);
    const values::Value word = frame.stack.pop_or_nil();
    popped.take_one(word);
    auto object = value_to_python(word);
    if (!object) return err(std::move(object).error());
    auto code = expect_code_object(word, object->get());
    if (!code) return err(std::move(code).error());
    if (vm.functions().size() >= values::kMaxFunctionEntries)
        return err(VMError::internal_fault("the function table is full"));

    auto closure = std::make_shared<NativeClosureScope>(host.globals_ref(frame.closure), vm.struct_registry);
    // Names the VM name map holds are read from the scope at call time, not frozen here.
    if (frame.code) {
        for (const auto& [name, slot] : frame.code->slotmap()) {
            if (slot >= frame.locals.size() || vm.vm_globals.contains(name)) continue;
            const values::Value local = frame.locals[slot];
            if (local.is_unset()) continue;
            MORVEL_TRY(vm_value_retain(registry, local));
            closure->capture(name, local);
        }
        MORVEL_TRY(closure->detach_struct_values());
    }
    PyObject* context = host.context();
    const auto index = static_cast<uint32_t>(vm.functions().size());
    vm.functions().entries.push_back(values::FunctionEntry{
        std::move(*code), std::move(*object), closure, context != nullptr ? py::Ref::borrow(context) : py::Ref()});
    const values::Value function = values::Value::function(index);

    // A named function sees itself under its name, so it can recurse without a global.
    if (arg != 0 && frame.code && arg - 1 < frame.code->names().size())
        MORVEL_TRY(closure->set(frame.code->names()[arg - 1], function));
    frame.stack.push(function);
    return {};
}

Result<void, VMError> patch_closure(VM& vm, Frame& frame, uint32_t arg) {
    values::StructRegistry& registry = vm.structs();
    const values::Value bound = frame.stack.pop_or_nil();
    const values::Value function = frame.stack.pop_or_nil();
    if (bound.is_function() && function.is_function() && frame.code && arg < frame.code->names().size()) {
        values::FunctionEntry* entry = vm.functions().find(function);
        if (entry != nullptr && entry->closure) return entry->closure->set(frame.code->names()[arg], bound);
    }
    // Function words hold no counts; anything else given here does.
    Result<void, VMError> released = vm_value_release(registry, bound);
    Result<void, VMError> second = vm_value_release(registry, function);
    if (!released) return released;
    return second;
}

}  // namespace morvel::vm::ops
