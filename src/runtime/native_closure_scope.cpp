// Lookups, assignments and listings through a function's closure record.
#include "runtime/native_closure_scope.h"

#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

namespace morvel::vm {

class NativeClosureScope::Counts {
public:
    explicit Counts(const NativeClosureScope& scope)
        : held_(scope.registry_ ? scope.registry_ : scope.weak_registry_.lock()) {}
    // A registry that is gone leaves an empty one in its place: nothing is counted there.
    values::StructRegistry& operator*() {
        if (held_) return *held_;
        if (!orphan_) orphan_ = std::make_unique<values::StructRegistry>();
        return *orphan_;
    }

private:
    std::shared_ptr<values::StructRegistry> held_;
    std::unique_ptr<values::StructRegistry> orphan_;
};

NativeClosureScope::~NativeClosureScope() {
    Counts registry(*this);
    for (const NameMap::Entry& entry : captured_.entries()) {
        // A struct word of a registry that is gone has nothing to give back.
        if (entry.value.is_struct() && !registry_ && weak_registry_.expired()) continue;
        vm_value_discard(*registry, entry.value);
    }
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
        Counts registry(*this);
        MORVEL_TRY(vm_value_retain(*registry, value));
        values::Value old = *held;
        *held = value;
        return vm_value_release(*registry, old);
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
    Counts registry(*this);
    return vm::detach_struct_values(captured_.entries(), *registry);
}

void NativeClosureScope::capture(std::string_view name, values::Value owned) {
    if (values::Value* held = captured_.find(name)) {
        Counts registry(*this);
        vm_value_discard(*registry, std::exchange(*held, owned));
        return;
    }
    captured_.append(name, owned);
}

Result<void, VMError> NativeClosureScope::set(std::string_view name, values::Value owned) {
    assigned_.emplace(name);
    if (values::Value* held = captured_.find(name)) {
        values::Value old = std::exchange(*held, owned);
        Counts registry(*this);
        return vm_value_release(*registry, old);
    }
    captured_.append(name, owned);
    return {};
}

}  // namespace morvel::vm
