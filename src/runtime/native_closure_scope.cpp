// Lookups, assignments and listings through a function's closure record.
#include "runtime/native_closure_scope.h"

#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

namespace morvel::vm {

NativeClosureScope::~NativeClosureScope() {
    for (const NameMap::Entry& entry : captured_.entries()) vm_value_discard(*registry_, entry.value);
}

std::optional<values::Value> NativeClosureScope::find_own(std::string_view name) {
    const values::Value* held = captured_.find(name);
    if (held == nullptr || held->is_nil()) return std::nullopt;
    return *held;
}

std::optional<values::Value> NativeClosureScope::find_own_hinted(std::string_view name, uint32_t& hint) {
    const values::Value* held = captured_.find_hinted(name, hint);
    if (held == nullptr || held->is_nil()) return std::nullopt;
    return *held;
}

std::optional<values::Value> NativeClosureScope::find(std::string_view name) {
    if (auto own = find_own(name)) return own;
    if (parent_) return parent_->find(name);
    return std::nullopt;
}

Result<void, VMError> NativeClosureScope::resolve(std::string_view name, values::Value value) {
    // A captured nil is still this scope's binding: the store lands here, not further out.
    if (values::Value* held = captured_.find(name)) {
        MORVEL_TRY(vm_value_retain(*registry_, value));
        values::Value old = *held;
        *held = value;
        return vm_value_release(*registry_, old);
    }
    if (parent_) return parent_->resolve(name, value);
    return {};
}

Result<void, VMError> NativeClosureScope::to_dict(PyObject* dict) {
    for (const NameMap::Entry& entry : captured_.entries()) {
        if (entry.value.is_nil()) continue;
        auto object = value_to_python(entry.value);
        if (!object) return err(std::move(object).error());
        py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(entry.name.data(), static_cast<Py_ssize_t>(entry.name.size())));
        if (!key || PyDict_SetItem(dict, key.get(), object->get()) < 0) return err(take_python_error());
    }
    return {};
}

Result<void, VMError> NativeClosureScope::detach_struct_values() {
    return vm::detach_struct_values(captured_.entries(), *registry_);
}

void NativeClosureScope::capture(std::string_view name, values::Value owned) {
    if (values::Value* held = captured_.find(name)) {
        vm_value_discard(*registry_, std::exchange(*held, owned));
        return;
    }
    captured_.append(name, owned);
}

Result<void, VMError> NativeClosureScope::set(std::string_view name, values::Value owned) {
    assigned_.emplace(name);
    if (values::Value* held = captured_.find(name)) {
        values::Value old = std::exchange(*held, owned);
        return vm_value_release(*registry_, old);
    }
    captured_.append(name, owned);
    return {};
}

}  // namespace morvel::vm
