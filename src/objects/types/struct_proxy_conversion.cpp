// Struct words to proxies and proxies back to struct words, with explicit work lists.
#include "objects/types/struct_proxy_conversion.h"

#include "objects/types/py_struct_proxy.h"
#include "objects/types/struct_type_table.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvel::types {
namespace {

using values::StructRegistry;
using values::Value;

bool can_show(const StructRegistry& registry, uint32_t handle) {
    return handle < registry.slots.size() && registry.slots[handle].live &&
           registry.slots[handle].type_index < registry.types.size();
}

vm::VMError python_failure() { return vm::take_python_error(); }

// ---- slots to proxies ----

class ProxyBuilder {
public:
    explicit ProxyBuilder(StructRegistry& registry) : registry_(registry), issuer_(registry.weak_from_this()) {}

    Result<py::Ref, vm::VMError> build(uint32_t root) {
        auto made = shell(root);
        if (!made) return err(made.error());
        while (!pending_.empty()) {
            const uint32_t handle = pending_.back();
            pending_.pop_back();
            if (auto filled = fill(handle); !filled) return err(filled.error());
        }
        return py::Ref::borrow(*made);
    }

private:
    // A proxy of the slot with None in every field, holding one count of the slot; its fields
    // are filled later from the work list.
    Result<PyObject*, vm::VMError> shell(uint32_t handle) {
        const values::StructSlot& slot = registry_.slots[handle];
        const values::StructType& type = registry_.types[slot.type_index];
        MorvelStruct data;
        data.type_name = type.name;
        data.field_names = type.field_names;
        data.field_values.resize(slot.fields.size());
        for (py::Ref& value : data.field_values) value = py::Ref::none();
        auto copy_table = [](const values::MethodTable& from, PyMethodTable& to) -> Result<void, vm::VMError> {
            for (const auto& entry : from) {
                auto object = entry.value.object();
                if (!object) return err(vm::value_fault_error(object.error()));
                to.insert_or_assign(entry.key, py::Ref::steal(*object));
            }
            return {};
        };
        MORVEL_TRY(copy_table(type.methods, data.methods));
        MORVEL_TRY(copy_table(type.static_methods, data.static_methods));
        data.hashed = slot.hashed != 0;
        // A registry that nobody shares cannot be told apart from a later one at the same
        // address: its proxies are plain snapshots without a handle.
        if (!issuer_.expired()) {
            if (auto taken = values::struct_registry_incref(registry_, handle); !taken) {
                return err(vm::value_fault_error(taken.error()));
            }
            data.handle = handle;
            data.registry = issuer_;
        }
        auto object = make_struct_proxy(std::move(data));
        if (!object) return err(python_failure());
        PyObject* made = object->get();
        remember(handle, made);
        keep_.push_back(std::move(object).value());
        pending_.push_back(handle);
        return made;
    }

    // Reads the slot afresh for every field: converting a field may run Python code, which may
    // run the VM and grow the slot table.
    Result<void, vm::VMError> fill(uint32_t handle) {
        PyObject* proxy = find(handle);
        for (size_t i = 0;; ++i) {
            if (handle >= registry_.slots.size()) break;
            const values::StructSlot& slot = registry_.slots[handle];
            if (!slot.live || i >= slot.fields.size()) break;
            const Value word = slot.fields[i];
            py::Ref value;
            if (word.is_struct()) {
                const uint32_t nested = word.index();
                if (PyObject* known = find(nested)) {
                    value = py::Ref::borrow(known);
                } else if (can_show(registry_, nested)) {
                    auto made = shell(nested);
                    if (!made) return err(made.error());
                    value = py::Ref::borrow(*made);
                } else {
                    value = py::Ref::none();
                }
            } else {
                auto converted = vm::value_to_python(word);
                if (!converted) return err(converted.error());
                value = std::move(converted).value();
            }
            MorvelStruct& data = py::instance_of<MorvelStruct>(proxy)->value();
            if (i < data.field_values.size()) data.field_values[i] = std::move(value);
        }
        return {};
    }

    // Most conversions make one proxy or a few: those are found by a scan of keep_, and only a
    // large tree pays for the index.
    static constexpr std::size_t kScanLimit = 16;

    void remember(uint32_t handle, PyObject* proxy) {
        if (!index_.empty() || handles_.size() == kScanLimit) {
            if (index_.empty())
                for (std::size_t i = 0; i < handles_.size(); ++i) index_.emplace(handles_[i], keep_[i].get());
            index_.emplace(handle, proxy);
        }
        handles_.push_back(handle);
    }

    PyObject* find(uint32_t handle) const {
        if (!index_.empty()) {
            auto at = index_.find(handle);
            return at == index_.end() ? nullptr : at->second;
        }
        for (std::size_t i = 0; i < handles_.size(); ++i)
            if (handles_[i] == handle) return keep_[i].get();
        return nullptr;
    }

    StructRegistry& registry_;
    std::weak_ptr<StructRegistry> issuer_;
    std::vector<py::Ref> keep_;       // every proxy made, parallel to handles_
    std::vector<uint32_t> handles_;
    std::unordered_map<uint32_t, PyObject*> index_;  // borrowed from keep_, once the tree is large
    std::vector<uint32_t> pending_;
};

// ---- proxies to words ----

// The proxy's own slot when it names a live slot of `current`, with one more count (and the
// proxy's hashed flag carried over); else none.
std::optional<Value> reuse_own_slot(const MorvelStruct& proxy, StructRegistry& current) {
    if (!proxy.handle) return std::nullopt;
    auto issuing = proxy.registry.lock();
    if (issuing.get() != &current) return std::nullopt;
    if (!values::struct_registry_incref_current(*proxy.handle, proxy.hashed)) return std::nullopt;
    return Value::struct_slot(*proxy.handle);
}

class WordBuilder {
public:
    explicit WordBuilder(StructRegistry& registry) : registry_(registry) {}

    ~WordBuilder() {
        // Left only on failure: the words converted so far go back.
        for (Pending& frame : stack_)
            for (Value word : frame.words) vm::vm_value_discard(registry_, word);
    }

    // The type index for a proxy that must be registered again, or none.
    std::optional<uint32_t> type_for(const MorvelStruct& proxy) const {
        const values::StructType* type = find_struct_type(registry_.types, proxy.type_name);
        if (type == nullptr) return std::nullopt;
        return static_cast<uint32_t>(type - registry_.types.data());
    }

    Result<Value, vm::VMError> build(PyObject* root, uint32_t type_index) {
        MORVEL_TRY(enter(root, type_index));
        while (true) {
            Pending& top = stack_.back();
            if (top.words.size() < top.values.size()) {
                PyObject* value = top.values[top.words.size()].get();
                auto word = field_word(value);
                if (!word) return err(word.error());
                if (*word) top.words.push_back(**word);
                continue;
            }
            auto handle = finish();
            if (!handle) return err(handle.error());
            if (stack_.empty()) return Value::struct_slot(*handle);
            stack_.back().words.push_back(Value::struct_slot(*handle));
        }
    }

private:
    struct Pending {
        PyObject* proxy;              // borrowed: the caller or a parent's field holds it
        std::vector<py::Ref> values;  // the proxy's field objects when it was entered
        std::vector<Value> words;     // converted so far, owned
        uint32_t type_index;
        bool hashed;
        std::optional<uint32_t> early;  // a slot made before its fields, for a cycle back here
    };

    Result<void, vm::VMError> enter(PyObject* object, uint32_t type_index) {
        auto* instance = as_struct_proxy(object);
        py::SharedBorrow borrow;
        if (!borrow.acquire(instance->header.borrow)) return err(python_failure());
        const MorvelStruct& proxy = instance->value();
        Pending frame{object, {}, {}, type_index, proxy.hashed, std::nullopt};
        frame.values.reserve(proxy.field_values.size());
        for (const py::Ref& value : proxy.field_values) frame.values.push_back(value ? value.clone() : py::Ref::none());
        frame.words.reserve(frame.values.size());
        on_stack_.emplace(object, stack_.size());
        stack_.push_back(std::move(frame));
        return {};
    }

    // The word for one field object; none when the object was entered (its word comes when it
    // is finished).
    Result<std::optional<Value>, vm::VMError> field_word(PyObject* value) {
        if (auto* instance = as_struct_proxy(value)) {
            if (auto known = done_.find(value); known != done_.end()) {
                if (auto taken = values::struct_registry_incref(registry_, known->second); !taken) {
                    return err(vm::value_fault_error(taken.error()));
                }
                return std::optional<Value>(Value::struct_slot(known->second));
            }
            if (auto open = on_stack_.find(value); open != on_stack_.end()) return cycle_word(stack_[open->second]);
            {
                py::SharedBorrow borrow;
                if (!borrow.acquire(instance->header.borrow)) return err(python_failure());
                if (auto own = reuse_own_slot(instance->value(), registry_)) return std::optional<Value>(*own);
            }
            if (auto type_index = type_for(instance->value())) {
                MORVEL_TRY(enter(value, *type_index));
                return std::optional<Value>();
            }
        }
        auto word = vm::value_from_python(value);
        if (!word) return err(word.error());
        return std::optional<Value>(*word);
    }

    // A field that reaches a proxy still being converted: its slot is made now, fields to come.
    Result<std::optional<Value>, vm::VMError> cycle_word(Pending& target) {
        if (target.early) {
            if (auto taken = values::struct_registry_incref(registry_, *target.early); !taken) {
                return err(vm::value_fault_error(taken.error()));
            }
            return std::optional<Value>(Value::struct_slot(*target.early));
        }
        values::FieldArray placeholders(target.values.size(), Value::nil());
        auto handle = values::struct_registry_alloc(registry_, target.type_index, std::move(placeholders));
        if (!handle) return err(vm::value_fault_error(handle.error()));
        if (target.hashed) registry_.slots[*handle].hashed = 1;
        target.early = *handle;
        return std::optional<Value>(Value::struct_slot(*handle));
    }

    // Registers the top proxy with its converted fields and lets it record the slot. The
    // returned handle carries one count for the word that refers to it.
    Result<uint32_t, vm::VMError> finish() {
        Pending frame = std::move(stack_.back());
        stack_.pop_back();
        on_stack_.erase(frame.proxy);
        uint32_t handle;
        if (frame.early) {
            handle = *frame.early;
            // The placeholders are nil words: nothing to give back for them.
            registry_.slots[handle].fields = std::move(frame.words);
            frame.words.clear();
            if (auto taken = values::struct_registry_incref(registry_, handle); !taken) {
                return err(vm::value_fault_error(taken.error()));
            }
        } else {
            auto made = values::struct_registry_alloc(registry_, frame.type_index, std::move(frame.words));
            frame.words.clear();
            if (!made) return err(vm::value_fault_error(made.error()));
            handle = *made;
            if (frame.hashed) registry_.slots[handle].hashed = 1;
        }
        done_.emplace(frame.proxy, handle);
        record(frame.proxy, handle);
        return handle;
    }

    // The proxy now stands for the new slot and holds a count of it; its count of an older
    // slot goes back first. A proxy that is busy elsewhere keeps what it had.
    void record(PyObject* object, uint32_t handle) {
        auto* instance = as_struct_proxy(object);
        py::ExclusiveBorrow borrow;
        if (!borrow.acquire(instance->header.borrow)) {
            PyErr_Clear();
            return;
        }
        MorvelStruct& proxy = instance->value();
        std::shared_ptr<StructRegistry> shared = registry_.weak_from_this().lock();
        if (!shared) return;
        if (!proxy.release_handle()) return;
        if (!values::struct_registry_incref(registry_, handle)) return;
        proxy.handle = handle;
        proxy.registry = shared;
    }

    StructRegistry& registry_;
    std::vector<Pending> stack_;
    std::unordered_map<PyObject*, size_t> on_stack_;
    std::unordered_map<PyObject*, uint32_t> done_;
};

Result<py::Ref, vm::VMError> slot_to_python(StructRegistry& registry, uint32_t handle) {
    return struct_to_pyobject(registry, handle);
}

bool slot_can_show(const StructRegistry& registry, uint32_t handle) { return can_show(registry, handle); }

}  // namespace

Result<py::Ref, vm::VMError> struct_to_pyobject(StructRegistry& registry, uint32_t handle) {
    if (handle >= registry.slots.size() || !registry.slots[handle].live) {
        return err(vm::VMError::runtime_error("struct instance #" + std::to_string(handle) + " not found"));
    }
    const uint32_t type_index = registry.slots[handle].type_index;
    if (type_index >= registry.types.size()) {
        return err(vm::VMError::runtime_error("struct type #" + std::to_string(type_index) + " not found"));
    }
    return ProxyBuilder(registry).build(handle);
}

std::optional<Result<Value, vm::VMError>> struct_word_from_python(PyObject* object) {
    // Every object that is no scalar passes here: one type comparison (the class has no
    // subclasses) keeps the common case cheap.
    PyTypeObject* proxy_type = py::existing_type<MorvelStruct>();
    if (proxy_type == nullptr || Py_TYPE(object) != proxy_type) return std::nullopt;
    auto* instance = py::instance_of<MorvelStruct>(object);
    StructRegistry* current = values::vm_thread_context().structs;
    if (current == nullptr) return std::nullopt;
    WordBuilder builder(*current);
    std::optional<uint32_t> type_index;
    {
        py::SharedBorrow borrow;
        if (!borrow.acquire(instance->header.borrow)) return Result<Value, vm::VMError>(err(python_failure()));
        if (auto own = reuse_own_slot(instance->value(), *current)) return Result<Value, vm::VMError>(*own);
        type_index = builder.type_for(instance->value());
    }
    if (!type_index) return std::nullopt;
    return builder.build(object, *type_index);
}

void install_struct_word_forms() {
    vm::install_struct_word_forms(vm::StructWordForms{&slot_to_python, &slot_can_show, &struct_word_from_python});
}

}  // namespace morvel::types
