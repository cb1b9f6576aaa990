// Counting of the counted word kinds against a VM's struct registry.
#include "runtime/value_counts.h"

#include "runtime/python_values.h"
#include "values/object_table.h"
#include "values/value_ops.h"

#include <string>

namespace morvel::vm {

VMError value_fault_error(values::ValueFault fault) {
    // A Python exception raised inside the value layer (a truth test, a finaliser) keeps its kind.
    if (fault == values::ValueFault::PythonRaised) return take_python_error();
    return VMError::internal_fault(values::value_fault_text(fault));
}

namespace detail {

Result<void, VMError> retain_counted(values::StructRegistry& registry, values::Value v) {
    auto taken = v.is_struct() ? values::struct_registry_incref(registry, v.index()) : values::value_clone(v);
    if (!taken) return err(value_fault_error(taken.error()));
    return {};
}

Result<void, VMError> release_counted(values::StructRegistry& registry, values::Value v) {
    auto given = v.is_struct() ? values::struct_registry_decref(registry, v.index()) : values::value_drop(v);
    if (!given) return err(value_fault_error(given.error()));
    return {};
}

namespace {

// Kept out of the two callers below so that their common case needs no stack frame.
[[gnu::noinline, gnu::cold]] Result<void, VMError> py_handle_fault(values::ValueFault fault) {
    return err(value_fault_error(fault));
}

}  // namespace

Result<void, VMError> retain_py_handle(uint32_t handle) {
    auto taken = values::object_table().incref(handle);
    if (!taken) [[unlikely]] return py_handle_fault(taken.error());
    return {};
}

Result<void, VMError> release_py_handle(uint32_t handle) {
    auto given = values::object_table().decref(handle);
    if (!given) [[unlikely]] return py_handle_fault(given.error());
    return {};
}

}  // namespace detail

Result<void, VMError> vm_values_release(values::StructRegistry& registry, std::span<const values::Value> words) {
    Result<void, VMError> first;
    for (values::Value word : words) {
        if (!word.is_counted()) continue;
        auto given = vm_value_release(registry, word);
        if (!given && first.ok()) first = std::move(given);
    }
    return first;
}

}  // namespace morvel::vm
