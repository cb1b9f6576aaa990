/*
 * Stores trait definitions and walks their parent links. Registration does not check parents, so
 * missing names and cycles can sit in the table until a walk meets them. resolve_trait reports
 * both as errors, while trait_extends passes over missing names and ends on cycles.
 */
#include "objects/types/trait_table.h"

#include "values/struct_registry.h"

#include <optional>
#include <utility>

namespace morvel::types {

// A fault while releasing an old default does not stop the replacement: the remaining defaults are
// still released, the new definition is stored, and the first fault is returned at the end.
Result<void, values::ValueFault> register_trait(TraitTable& table, TraitDefinition definition,
                                                values::StructRegistry* registry) {
    std::optional<values::ValueFault> first_fault;
    if (TraitDefinition* old = table.find(definition.name); old != nullptr && registry != nullptr) {
        for (values::FieldSpec& field : old->fields) {
            auto released = values::field_spec_release_struct_default(*registry, field);
            if (!released && !first_fault) first_fault = released.error();
        }
    }
    // Copied because the definition, with its own name, is moved in the next call.
    std::string name = definition.name;
    table.insert_or_assign(name, std::move(definition));
    if (first_fault) return err(*first_fault);
    return {};
}

// A failed walk leaves names behind in `in_progress`, so the caller should drop both sets after an
// error.
Result<void, TypeDefinitionError> resolve_trait(const TraitTable& table, std::string_view name, NameSet& in_progress,
                                                NameSet& done, std::vector<std::string>& order) {
    // One frame per trait whose parents are being resolved: the frames are the in-progress path.
    struct Frame {
        std::string_view name;  // the name looked up, which outlives the walk
        const TraitDefinition* trait;
        std::size_t next_parent;
    };
    std::vector<Frame> path;

    auto enter = [&](std::string_view trait) -> Result<void, TypeDefinitionError> {
        // Tested first, so a parent shared by two traits is skipped rather than listed again.
        if (done.contains(trait)) return {};
        // If A extends B and B extends A, the walk enters A, then B, and meets A again here; the
        // error names A.
        if (in_progress.contains(trait)) return err(trait_cycle_error(trait));
        const TraitDefinition* definition = table.find(trait);
        if (definition == nullptr) return err(trait_not_found_error(trait));
        in_progress.emplace(trait);
        path.push_back({trait, definition, 0});
        return {};
    };

    MORVEL_TRY(enter(name));
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next_parent < top.trait->parents.size()) {
            const std::string& parent = top.trait->parents[top.next_parent++];
            MORVEL_TRY(enter(parent));  // may grow `path`; `top` is not used after this
            continue;
        }
        auto unfinished = in_progress.find(top.name);
        if (unfinished != in_progress.end()) in_progress.erase(unfinished);
        // Reached once the parents are finished, which gives the order: C extending A and B yields
        // A, B, C.
        done.emplace(top.name);
        order.emplace_back(top.name);
        path.pop_back();
    }
    return {};
}

// Searches upwards with an explicit stack. The match is tested before the visited check, and
// `visited` keeps shared parents from being searched twice and makes the loop end on a cycle.
bool trait_extends(const TraitTable& table, std::string_view ancestor, std::string_view trait) {
    std::vector<std::string_view> pending{trait};
    NameSet visited;
    while (!pending.empty()) {
        std::string_view name = pending.back();
        pending.pop_back();
        const TraitDefinition* definition = table.find(name);
        if (definition == nullptr) continue;
        for (const std::string& parent : definition->parents) {
            if (parent == ancestor) return true;
            if (visited.emplace(parent).second) pending.push_back(parent);
        }
    }
    return false;
}

}  // namespace morvel::types
