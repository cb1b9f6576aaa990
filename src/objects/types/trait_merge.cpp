/*
 * Flattens the traits of a struct into one list of fields, two method tables and a set of open
 * abstract methods. All traits are first put in ancestors-first order by resolve_trait, then
 * merged one by one in that order, so later entries replace earlier ones. A missing trait, a cycle
 * or a method conflict ends the work with an error and no members.
 */
#include "objects/types/trait_merge.h"

#include <unordered_map>

namespace morvel::types {
namespace {

using NameToIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;
using NameToTrait = std::unordered_map<std::string, std::string_view, NameHash, std::equal_to<>>;

// One method table of the merge (instance or static) with the trait each method came from.
struct MethodMerge {
    // Refers to a table inside the TraitMembers being built, so merging writes straight into the
    // result.
    values::OrderedMap<const values::ObjectRef*>& merged;
    // The views point at the strings in members.traits, which must not change once merging has
    // begun.
    NameToTrait sources;
    bool is_static;
};

Result<void, TypeDefinitionError> merge_methods(const TraitTable& table, std::string_view trait,
                                                const values::MethodTable& methods, MethodMerge& merge,
                                                const NameSet& own_method_names,
                                                values::AbstractMethodSet& abstract_methods) {
    for (const auto& [name, function] : methods) {
        auto source = merge.sources.find(name);
        // A repeated name is accepted if the struct has its own method of that name or if this
        // trait extends the previous source. Say A, B (extending A) and C all define f: B replaces
        // A, then C conflicts with B, the latest source.
        if (source != merge.sources.end() && source->second != trait && !own_method_names.contains(name) &&
            !trait_extends(table, source->second, trait)) {
            return err(merge.is_static ? static_method_conflict_error(name, source->second, trait)
                                       : method_conflict_error(name, source->second, trait));
        }
        // A body has turned up, so a declaration left open by an earlier trait is now met.
        abstract_methods.erase(values::AbstractMethod{name, merge.is_static});
        if (source != merge.sources.end())
            source->second = trait;
        else
            merge.sources.emplace(name, trait);
        merge.merged.insert_or_assign(name, &function);
    }
    return {};
}

}  // namespace

Result<TraitMembers, TypeDefinitionError> build_struct_type(const TraitTable& table,
                                                            std::span<const std::string> implements,
                                                            const NameSet& own_method_names) {
    TraitMembers members;
    // Both sets are shared by all the calls below, so an ancestor common to several traits is
    // listed once.
    NameSet in_progress;
    NameSet done;
    for (const std::string& name : implements) {
        if (!table.contains(name)) return err(trait_not_found_error(name));
        MORVEL_TRY(resolve_trait(table, name, in_progress, done, members.traits));
    }

    NameToIndex field_positions;
    MethodMerge instance{members.methods, {}, false};
    MethodMerge statics{members.static_methods, {}, true};
    for (const std::string& trait : members.traits) {
        const TraitDefinition& definition = *table.find(trait);
        for (const values::FieldSpec& field : definition.fields) {
            // A redefined field keeps its first position but takes the later definition. With x, y
            // from one trait and y, z from the next, the order is x, y, z and y is the second
            // trait's.
            auto [at, fresh] = field_positions.try_emplace(field.name, members.fields.size());
            if (fresh)
                members.fields.push_back(&field);
            else
                members.fields[at->second] = &field;
        }
        MORVEL_TRY(merge_methods(table, trait, definition.methods, instance, own_method_names,
                                 members.abstract_methods));
        MORVEL_TRY(merge_methods(table, trait, definition.static_methods, statics, own_method_names,
                                 members.abstract_methods));
        // Runs after this trait's methods are merged, so a declaration stays open only if no trait
        // so far, this one included, supplies a body of the same kind.
        for (const values::AbstractMethod& declared : definition.abstract_methods) {
            const auto& merged = declared.is_static ? members.static_methods : members.methods;
            if (!merged.contains(declared.name)) members.abstract_methods.insert(declared);
        }
    }
    return members;
}

}  // namespace morvel::types
