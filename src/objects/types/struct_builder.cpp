/*
 * Turns a parsed struct definition into one finished record in the registry's type table, in
 * numbered steps that each rely on the one before. The ancestor order comes first, because
 * inherited fields and methods are both chosen by it; traits are merged once the struct's own and
 * inherited members are known; the abstract set is settled last, against complete method tables.
 * All work happens in local containers, and the append is the final act, so an early return leaves
 * the table as it was. Guards hand back struct-word defaults on those early returns.
 */
#include "objects/types/struct_builder.h"

#include "objects/types/method_resolution.h"
#include "objects/types/name_set.h"
#include "objects/types/struct_type_table.h"
#include "objects/types/trait_merge.h"

#include <span>
#include <utility>

namespace morvel::types {
namespace {

using values::FieldSpec;
using values::MethodTable;
using values::StructRegistry;
using values::StructType;

// Gives back the struct-word defaults of a field list that does not reach the type table;
// everything else a FieldSpec gives back itself.
class StructDefaultsGuard {
public:
    // Holds the vector by reference, so fields pushed after the guard is made are covered too. The
    // vector must be declared before its guard, so that it is still alive when the guard's
    // destructor walks it.
    StructDefaultsGuard(StructRegistry& registry, std::vector<FieldSpec>& fields) : registry_(registry), fields_(fields) {}
    ~StructDefaultsGuard() {
        if (!armed_) return;
        for (FieldSpec& field : fields_) (void)values::field_spec_release_struct_default(registry_, field);
    }
    // A second guard over the same list would release each default twice.
    StructDefaultsGuard(const StructDefaultsGuard&) = delete;
    StructDefaultsGuard& operator=(const StructDefaultsGuard&) = delete;
    void disarm() { armed_ = false; }

private:
    StructRegistry& registry_;
    std::vector<FieldSpec>& fields_;
    bool armed_ = true;
};

// The copy holds its own claim on a struct-word default, so `into` must be a list watched by a
// StructDefaultsGuard; both callers pass one.
Result<void, TypeDefinitionError> append_copy(StructRegistry& registry, const FieldSpec& field,
                                              std::vector<FieldSpec>& into) {
    auto copy = values::field_spec_clone(registry, field);
    if (!copy) return err(internal_error(copy.error()));
    into.push_back(std::move(*copy));
    return {};
}

// An existing name counts as success and keeps its function. Testing first avoids cloning a
// reference that would then be thrown away.
Result<void, TypeDefinitionError> insert_copy_if_absent(MethodTable& table, std::string_view name,
                                                        const values::ObjectRef& function) {
    if (table.contains(name)) return {};
    auto copy = function.clone();
    if (!copy) return err(internal_error(copy.error()));
    table.insert_if_absent(name, std::move(*copy));
    return {};
}

// Step 4: the first ancestor in MRO order that defines a name provides it. An ancestor's tables
// also hold what it inherited, so in a diamond Bottom(Left, Right) over Top a method that Right
// overrides comes from Right, not from the copy of Top's that Left holds. Names keep the order in
// which the ancestors' tables first show them.
Result<void, TypeDefinitionError> inherit_methods(std::span<const StructType> types,
                                                  std::span<const std::string> ancestors, MethodTable& methods,
                                                  MethodTable& static_methods) {
    for (const std::string& ancestor : ancestors) {
        const StructType* type = find_struct_type(types, ancestor);
        if (type == nullptr) continue;
        for (const bool is_static : {false, true}) {
            MethodTable& into = is_static ? static_methods : methods;
            for (const auto& entry : is_static ? type->static_methods : type->methods) {
                // A name already present was settled by an earlier ancestor, so its resolution
                // need not run again.
                if (into.contains(entry.key)) continue;
                const values::ObjectRef* chosen = resolve_method(types, ancestors, entry.key, is_static);
                MORVEL_TRY(insert_copy_if_absent(into, entry.key, chosen != nullptr ? *chosen : entry.value));
            }
        }
    }
    return {};
}

// Overwrites inherited entries, which is how the struct's own definition beats every ancestor's.
void store_own_methods(MethodTable& into, MethodTable& own) {
    for (auto& [name, function] : own) into.insert_or_assign(name, std::move(function));
}

}  // namespace

Result<uint32_t, TypeDefinitionError> define_struct_type(StructRegistry& registry, const TraitTable& traits,
                                                         StructDefinition definition) {
    // Armed before the first step that can fail, so even a failed linearisation gives the declared
    // defaults back.
    StructDefaultsGuard own_defaults(registry, definition.fields);
    std::vector<FieldSpec> fields;
    StructDefaultsGuard built_defaults(registry, fields);
    const std::span<const StructType> types = registry.types;

    // Step 1.
    std::vector<std::string> mro{definition.name};
    // Without bases the order is just the struct's own name, and the ancestor loops below do
    // nothing.
    if (!definition.bases.empty()) {
        auto linearised = vm_compute_struct_mro(definition.name, definition.bases, types);
        if (!linearised) return err(std::move(linearised).error());
        mro = std::move(*linearised);
    }
    // Drops the struct itself: an order of [C, A, B] leaves [A, B]. The span views `mro`, so `mro`
    // must not grow while `ancestors` is in use.
    const std::span<const std::string> ancestors = std::span<const std::string>(mro).subspan(1);

    // Steps 2 and 3: inherited fields (the first of equal names wins), then the own fields.
    NameSet field_names;
    for (const std::string& ancestor : ancestors) {
        const StructType* type = find_struct_type(types, ancestor);
        if (type == nullptr) continue;
        for (const FieldSpec& field : type->fields)
            if (field_names.insert(field.name).second) MORVEL_TRY(append_copy(registry, field, fields));
    }
    // Runs before any own name joins the set, so a hit here is an inherited field.
    for (const FieldSpec& field : definition.fields)
        if (field_names.contains(field.name)) return err(redefines_inherited_field_error(definition.name, field.name));
    for (FieldSpec& field : definition.fields) {
        field_names.insert(field.name);
        fields.push_back(std::move(field));
    }
    // The specs now belong to `fields` and its guard; emptying this list keeps `own_defaults` from
    // touching them as well.
    definition.fields.clear();

    // Step 4.
    MethodTable methods;
    MethodTable static_methods;
    MORVEL_TRY(inherit_methods(types, ancestors, methods, static_methods));
    store_own_methods(methods, definition.methods);
    store_own_methods(static_methods, definition.static_methods);

    // Step 5.
    TraitMembers members;
    if (!definition.implements.empty()) {
        NameSet own_method_names;
        // `methods` already includes inherited entries, so the trait merge sees those names too,
        // not just the ones this struct declares.
        for (const auto& entry : methods) own_method_names.insert(entry.key);
        auto merged = build_struct_type(traits, definition.implements, own_method_names);
        if (!merged) return err(std::move(merged).error());
        members = std::move(*merged);

        std::vector<FieldSpec> trait_fields;
        StructDefaultsGuard trait_defaults(registry, trait_fields);
        // Trait fields are collected in a separate list so they can precede the struct's: trait
        // fields a, b and struct fields b, c give a, b, c, with b being the struct's.
        for (const FieldSpec* field : members.fields)
            if (!field_names.contains(field->name)) MORVEL_TRY(append_copy(registry, *field, trait_fields));
        for (FieldSpec& field : fields) trait_fields.push_back(std::move(field));
        fields = std::move(trait_fields);
        // Leaves `trait_defaults` nothing to release, since the fields are now watched by
        // `built_defaults`.
        trait_fields.clear();

        for (const auto& [name, function] : members.methods) MORVEL_TRY(insert_copy_if_absent(methods, name, *function));
        for (const auto& [name, function] : members.static_methods)
            MORVEL_TRY(insert_copy_if_absent(static_methods, name, *function));
    }

    // Step 6.
    values::AbstractMethodSet abstract_methods = definition.abstract_methods;
    // Direct bases are enough, as each stored set already carries what that base left open from
    // its own ancestors. The struct's own set was copied, not moved, because step 7 still asks
    // whether it was empty.
    for (const std::string& base : definition.bases)
        if (const StructType* type = find_struct_type(types, base))
            abstract_methods.insert(type->abstract_methods.begin(), type->abstract_methods.end());
    abstract_methods.merge(members.abstract_methods);
    // The kind must match: an abstract static method stays open if only an instance method has its
    // name.
    std::erase_if(abstract_methods, [&](const values::AbstractMethod& method) {
        return (method.is_static ? static_methods : methods).contains(method.name);
    });

    // Step 7.
    if (definition.abstract_methods.empty() && !abstract_methods.empty())
        return err(missing_abstract_methods_error(definition.name, abstract_methods));

    // Step 8. Nothing may point into the type table past this point: the append can move it.
    for (std::string& trait : members.traits) mro.push_back(std::move(trait));
    // The field list is about to be moved into the new record along with its defaults, so the
    // guards must no longer release them.
    own_defaults.disarm();
    built_defaults.disarm();
    return push_struct_type(registry.types, std::move(definition.name), std::move(fields), std::move(methods),
                            std::move(static_methods), std::move(abstract_methods), std::move(definition.implements),
                            std::move(mro), std::move(definition.bases));
}

// Relies on the open set that define_struct_type stored: empty means instances may be made,
// otherwise the error lists what is still unimplemented.
Result<void, std::string> check_abstract_struct(const StructType& type) {
    if (type.abstract_methods.empty()) return {};
    std::string text = "cannot instantiate abstract struct '";
    text += type.name;
    text += "' (unimplemented: ";
    text += quoted_abstract_method_names(type.abstract_methods);
    text += ')';
    return err(std::move(text));
}

}  // namespace morvel::types
