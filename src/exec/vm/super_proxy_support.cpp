// The ancestor methods behind `super` and the proxy of a method frame.
#include "exec/vm/super_proxy_support.h"

#include "objects/types/py_method_objects.h"
#include "objects/types/py_struct_proxy.h"
#include "objects/types/struct_type_table.h"
#include "python/deferred_decref.h"
#include "python/errors.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/struct_registry.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <algorithm>

namespace morvel::vm {

using values::StructType;
using values::Value;

// Walks the part of the resolution order after the starting type and gathers each method name
// once, pairing the function `super` reaches with the type to continue from.
SuperMethods collect_super_methods(std::span<const StructType> types, const StructType& own,
                                   std::optional<std::string_view> defining_type) {
    SuperMethods found;
    if (own.bases.empty()) return found;
    const std::vector<std::string>& order = own.mro;
    // Position 0 is taken to be the receiver's own type, so the default start skips it. With the
    // order D, L, R, T and defining type L, the start is 2 and R and T remain. A defining type
    // missing from the order also leaves the start at 1.
    size_t start = 1;
    if (defining_type) {
        auto at = std::find(order.begin(), order.end(), *defining_type);
        if (at != order.end()) start = static_cast<size_t>(at - order.begin()) + 1;
    }
    // An ancestor's table holds its inherited methods too, so each name takes the first
    // definition along the order (in a diamond a method Right overrides is Right's, not the copy
    // of Top's that Left holds); names keep the order in which the tables first show them.
    const std::span<const std::string> after(order.data() + std::min(start, order.size()),
                                             order.size() - std::min(start, order.size()));
    // Clamping the start to the order's length makes this span empty, not out of bounds, when the
    // order is empty or the defining type is its last entry.
    for (const std::string& name : after) {
        const StructType* ancestor = types::find_struct_type(types, name);
        if (ancestor == nullptr) continue;
        for (const auto& entry : ancestor->methods) {
            // A name seen in an earlier table is already resolved against the whole remaining
            // order, so later tables can only add new names.
            if (found.methods.contains(entry.key)) continue;
            const values::ObjectRef* chosen = types::resolve_method(types, after, entry.key, false);
            // If resolution finds nothing, the entry that introduced the name is used.
            const values::ObjectRef& function = chosen != nullptr ? *chosen : entry.value;
            found.methods.insert_if_absent(entry.key, function);
            // The source is the type that defines the method, or a super call inside it would
            // find it once more.
            std::optional<std::string> source;
            // Looks for the first type whose table holds the chosen function, compared by handle
            // rather than by name. That type may have merely inherited it, so method_definer then
            // follows it to where it came from.
            for (const std::string& candidate : after) {
                const StructType* type = types::find_struct_type(types, candidate);
                const values::ObjectRef* held = type != nullptr ? type->methods.find(entry.key) : nullptr;
                if (held != nullptr && held->handle() == function.handle()) {
                    source = method_definer(types, *type, entry.key).value_or(type->name);
                    break;
                }
            }
            found.sources.insert_or_assign(entry.key, source.value_or(ancestor->name));
        }
    }
    return found;
}

// Searches from the far end of the order, because inherited entries share one handle. If C, B and
// A in the order C, B, A all hold the same function, the answer is A; if B overrides it, C and B
// share another handle and the answer is B.
std::optional<std::string> method_definer(std::span<const StructType> types, const StructType& own,
                                          std::string_view name) {
    const values::ObjectRef* called = own.methods.find(name);
    if (called == nullptr) return std::nullopt;
    for (auto at = own.mro.rbegin(); at != own.mro.rend(); ++at) {
        const StructType* type = types::find_struct_type(types, *at);
        if (type == nullptr) continue;
        const values::ObjectRef* entry = type->methods.find(name);
        if (entry != nullptr && !entry->empty() && entry->handle() == called->handle()) return type->name;
    }
    // Reached when no type that could be looked up along the order holds the same function; the
    // method then counts as the type's own.
    return own.name;
}

// Searches the code's name table, so a mention of `super` counts even if that part of the code
// never runs.
bool code_reads_super(const compiler::CodeObject& code) {
    const std::vector<std::string>& names = code.names();
    return std::find(names.begin(), names.end(), "super") != names.end();
}

}  // namespace morvel::vm

namespace morvel::vm {

namespace {

// The newest type named like the receiver's own, and the receiver's slot when it is a struct
// word; none for a receiver that stands for no instance.
struct ReceiverType {
    const StructType* type = nullptr;
    // Also decides whether the proxy gets a link to the registry: a receiver that is already a
    // struct proxy leaves this empty.
    std::optional<uint32_t> handle;
};

// A stale slot or an object of another kind gives an empty result, not an error; only a failed
// conversion to a Python object is an error. The type is looked up again by name, so a
// redefinition under the same name replaces the one the slot points to.
Result<ReceiverType, VMError> receiver_type(VM& vm, Value receiver) {
    values::StructRegistry& registry = vm.structs();
    if (receiver.is_struct()) {
        const uint32_t handle = receiver.index();
        if (handle >= registry.slots.size() || !registry.slots[handle].live) return ReceiverType{};
        const uint32_t type_index = registry.slots[handle].type_index;
        if (type_index >= registry.types.size()) return ReceiverType{};
        return ReceiverType{types::find_struct_type(registry.types, registry.types[type_index].name), handle};
    }
    if (!receiver.is_py_object()) return ReceiverType{};
    auto object = value_to_python(receiver);
    if (!object) return err(std::move(object).error());
    auto* proxy = types::as_struct_proxy(object->get());
    if (proxy == nullptr) return ReceiverType{};
    return ReceiverType{types::find_struct_type(registry.types, proxy->value().type_name), std::nullopt};
}

}  // namespace

// Cheap tests come first: code that never names `super` and types without bases return before any
// table is built. Every step that can fail precedes the change to the callee, so on an error its
// previous proxy is still in place.
Result<void, VMError> prepare_super_proxy(VM& vm, Value receiver, std::optional<std::string_view> defining_type,
                                          Frame& callee, std::string_view method_name) {
    if (!callee.code || !code_reads_super(*callee.code)) return {};
    auto found = receiver_type(vm, receiver);
    if (!found) return err(std::move(found).error());
    if (found->type == nullptr || found->type->bases.empty()) return {};
    // Declared outside the block because `defining_type` is only a view: it points into this
    // string, which must live until collect_super_methods has run.
    std::optional<std::string> definer;
    if (!defining_type && !method_name.empty()) {
        definer = method_definer(vm.structs().types, *found->type, method_name);
        if (definer) defining_type = *definer;
    }
    SuperMethods collected = collect_super_methods(vm.structs().types, *found->type, defining_type);
    if (collected.methods.empty()) return {};

    types::PyMethodTable methods;
    for (const auto& entry : collected.methods) {
        auto function = entry.value.object();
        if (!function) return err(value_fault_error(function.error()));
        // The proxy's table owns a reference to each function, separate from the registry's entry.
        methods.insert_or_assign(entry.key, py::Ref::steal(*function));
    }
    std::unordered_map<std::string, std::string> sources;
    for (const auto& entry : collected.sources) sources.emplace(entry.key, entry.value);
    auto instance = value_to_python(receiver);
    if (!instance) return err(std::move(instance).error());
    // Weak, so the proxy does not keep the registry alive. It stays empty for a receiver without a
    // slot.
    std::weak_ptr<values::StructRegistry> registry;
    if (found->handle) registry = vm.struct_registry;
    auto made = types::make_super_proxy(std::move(*instance), std::move(methods), std::move(sources), found->handle,
                                        std::move(registry));
    if (!made) return err(VMError::runtime_error(py::take_error_text()));
    // A frame may already carry a proxy; its reference is given up before the pointer is
    // overwritten, or it would leak. The new reference is released from its holder and belongs to
    // the frame from here on.
    if (callee.super_proxy != nullptr) py::decref_or_defer(callee.super_proxy);
    callee.super_proxy = made->release();
    callee.marks.needs_full_return = true;
    return {};
}

}  // namespace morvel::vm
