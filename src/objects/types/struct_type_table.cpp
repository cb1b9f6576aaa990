/*
 * Looks up, appends and compares records in a vector of struct types, and decides which function a
 * method name stands for. Method tables may hold inherited functions beside a type's own, so
 * defines_method tells them apart by function handle, and resolve_method uses it to prefer a real
 * definition over an inherited copy. Both reach ancestors by name through find_struct_type.
 */
#include "objects/types/struct_type_table.h"

#include <utility>

namespace morvel::types {

// The pointer refers into the caller's storage, so appending to that vector may invalidate it.
const values::StructType* find_struct_type(std::span<const values::StructType> types, std::string_view name) {
    for (auto at = types.rbegin(); at != types.rend(); ++at)
        if (at->name == name) return &*at;
    return nullptr;
}

uint32_t push_struct_type(std::vector<values::StructType>& types, std::string name,
                          std::vector<values::FieldSpec> fields, values::MethodTable methods,
                          values::MethodTable static_methods, values::AbstractMethodSet abstract_methods,
                          std::vector<std::string> implements, std::vector<std::string> mro,
                          std::vector<std::string> bases) {
    values::StructType type;
    type.name = std::move(name);
    type.field_names.reserve(fields.size());
    // Must run before `fields` is moved away below; field_names keeps the same order as the
    // fields.
    for (const values::FieldSpec& field : fields) type.field_names.push_back(field.name);
    type.fields = std::move(fields);
    type.methods = std::move(methods);
    type.static_methods = std::move(static_methods);
    type.implements = std::move(implements);
    type.mro = std::move(mro);
    type.bases = std::move(bases);
    type.abstract_methods = std::move(abstract_methods);
    // Taken before the append, so the first record gets 0 and the index equals the record's
    // position.
    type.index = static_cast<uint32_t>(types.size());
    types.push_back(std::move(type));
    return types.back().index;
}

bool defines_method(std::span<const values::StructType> types, const values::StructType& type, std::string_view name,
                    bool is_static) {
    auto table = [is_static](const values::StructType& of) -> const values::MethodTable& {
        return is_static ? of.static_methods : of.methods;
    };
    const values::ObjectRef* entry = table(type).find(name);
    if (entry == nullptr || entry->empty()) return false;
    // Starts at 1 to pass over the type's own place in the order.
    for (size_t i = 1; i < type.mro.size(); ++i) {
        const values::StructType* ancestor = find_struct_type(types, type.mro[i]);
        if (ancestor == nullptr || ancestor == &type) continue;
        const values::ObjectRef* inherited = table(*ancestor).find(name);
        // Equal handles mean the entry was inherited. An override under the same name has another
        // handle and does not count as a match.
        if (inherited != nullptr && !inherited->empty() && inherited->handle() == entry->handle()) return false;
    }
    return true;
}

const values::ObjectRef* resolve_method(std::span<const values::StructType> types,
                                        std::span<const std::string> ancestors, std::string_view name,
                                        bool is_static) {
    const values::ObjectRef* held = nullptr;
    for (const std::string& ancestor : ancestors) {
        const values::StructType* type = find_struct_type(types, ancestor);
        if (type == nullptr) continue;
        const values::ObjectRef* entry = (is_static ? type->static_methods : type->methods).find(name);
        if (entry == nullptr) continue;
        if (defines_method(types, *type, name, is_static)) return entry;
        // Remembers the first copy but keeps looking. With the order B, C, A, where B inherits f
        // from A and C overrides it, B's copy is held and C's f is returned.
        if (held == nullptr) held = entry;
    }
    return held;
}

}  // namespace morvel::types
