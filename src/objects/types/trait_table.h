// Traits: their definitions, a VM's trait table, and the walks over trait parents (resolution
// into an ancestors-first order with cycle and missing-trait errors, and the extends test).
// The walks are iterative, so a long chain of traits costs no native stack.
#pragma once

#include "base/result.h"
#include "objects/types/name_set.h"
#include "objects/types/type_definition_error.h"
#include "values/field_spec.h"
#include "values/ordered_map.h"
#include "values/struct_type.h"

#include <string>
#include <string_view>
#include <vector>

namespace morvel::values {
struct StructRegistry;
}

namespace morvel::types {

struct TraitDefinition {
    std::string name;
    std::vector<std::string> parents;  // the traits this one extends, as declared
    std::vector<values::FieldSpec> fields;
    values::MethodTable methods;
    values::MethodTable static_methods;
    values::AbstractMethodSet abstract_methods;  // declared without a body

    TraitDefinition() = default;
    // Move-only: a copy could not take counts for struct-word defaults (see field_spec.h).
    TraitDefinition(const TraitDefinition&) = delete;
    TraitDefinition& operator=(const TraitDefinition&) = delete;
    TraitDefinition(TraitDefinition&&) = default;
    TraitDefinition& operator=(TraitDefinition&&) = default;
};

// Trait name to definition, in the order traits were first defined; one per VM.
using TraitTable = values::OrderedMap<TraitDefinition>;

// Stores the definition under its name. An existing entry keeps its position and its old
// definition is released; `registry` (the VM's, null for a table without one) gets back the
// struct-word defaults of the replaced definition.
Result<void, values::ValueFault> register_trait(TraitTable& table, TraitDefinition definition,
                                                values::StructRegistry* registry);

// Depth-first, post-order: appends `name` to `order` after all of its ancestors, skipping names
// in `done`. A name met again while its own ancestors are being resolved is a cycle; a name
// absent from the table is not found. The first failure ends the walk.
Result<void, TypeDefinitionError> resolve_trait(const TraitTable& table, std::string_view name, NameSet& in_progress,
                                                NameSet& done, std::vector<std::string>& order);

// Whether `ancestor` is reachable from `trait` through one or more parent links (a trait does
// not extend itself). Names missing from the table have no parents.
bool trait_extends(const TraitTable& table, std::string_view ancestor, std::string_view trait);

}  // namespace morvel::types
