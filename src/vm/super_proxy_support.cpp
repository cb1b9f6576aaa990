// The ancestor methods behind `super` and the proxy of a method frame.
#include "vm/super_proxy_support.h"

#include "types/struct_type_table.h"
#include "values/struct_registry.h"

#include <algorithm>

namespace morvel::vm {

using values::StructType;
using values::Value;

// Walks own's mro from nearest to farthest and lets the first ancestor that has a name keep it, so
// a nearer override hides a farther one. With an mro of D, B, A and defining type B the walk
// starts at index 2 and takes only A's methods; without a defining type it starts at 1, just past
// own's entry.
SuperMethods collect_super_methods(std::span<const StructType> types, const StructType& own,
                                   std::optional<std::string_view> defining_type) {
    SuperMethods found;
    if (own.bases.empty()) return found;
    const std::vector<std::string>& order = own.mro;
    size_t start = 1;
    if (defining_type) {
        // A defining type that is not in the mro leaves start at 1.
        auto at = std::find(order.begin(), order.end(), *defining_type);
        if (at != order.end()) start = static_cast<size_t>(at - order.begin()) + 1;
    }
    for (size_t i = start; i < order.size(); ++i) {
        const StructType* ancestor = types::find_struct_type(types, order[i]);
        if (ancestor == nullptr) continue;
        for (const auto& entry : ancestor->methods) {
            // The source is recorded only when the method went in, so both maps name the same
            // ancestor for a key.
            if (found.methods.insert_if_absent(entry.key, entry.value)) {
                found.sources.insert_or_assign(entry.key, ancestor->name);
            }
        }
    }
    return found;
}

// True as soon as the name table holds "super", however the code uses that name.
bool code_reads_super(const compiler::CodeObject& code) {
    const std::vector<std::string>& names = code.names();
    return std::find(names.begin(), names.end(), "super") != names.end();
}

}  // namespace morvel::vm

namespace morvel::vm {

namespace {

// The struct type name of the receiver, or none for a receiver that stands for no instance.
const StructType* receiver_type(VM& vm, Value receiver) {
    values::StructRegistry& registry = vm.structs();
    if (!receiver.is_struct()) return nullptr;
    const uint32_t handle = receiver.index();
    // The bound is tested before the slot is read, and a slot that is no longer live yields no
    // type.
    if (handle >= registry.slots.size() || !registry.slots[handle].live) return nullptr;
    const uint32_t type_index = registry.slots[handle].type_index;
    if (type_index >= registry.types.size()) return nullptr;
    return types::find_struct_type(registry.types, registry.types[type_index].name);
}

}  // namespace

Result<void, VMError> prepare_super_proxy(VM& vm, Value receiver, std::optional<std::string_view> defining_type,
                                          Frame& callee) {
    // Code that never names super leaves here, before the receiver is looked up or any method map
    // is built.
    if (!callee.code || !code_reads_super(*callee.code)) return {};
    const StructType* type = receiver_type(vm, receiver);
    if (type == nullptr) return {};
    SuperMethods methods = collect_super_methods(vm.structs().types, *type, defining_type);
    if (methods.methods.empty()) return {};
    return err(VMError::runtime_error("WeirdError: super is not available yet"));
}

}  // namespace morvel::vm
