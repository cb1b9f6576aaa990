// Merging the traits a struct implements into one set of members: traits in resolution order
// (each after its ancestors, once), fields by name, instance and static methods with the
// conflict rules, and the abstract declarations still open.
#pragma once

#include "base/result.h"
#include "objects/types/name_set.h"
#include "objects/types/trait_table.h"
#include "objects/types/type_definition_error.h"
#include "values/field_spec.h"
#include "values/object_ref.h"
#include "values/ordered_map.h"
#include "values/struct_type.h"

#include <span>
#include <string>
#include <vector>

namespace morvel::types {

// The members point into the trait table they were merged from and are valid while that table
// is unchanged; whoever keeps a member copies it (taking its counts).
struct TraitMembers {
    std::vector<std::string> traits;  // resolved names, ancestors first, no repeats
    std::vector<const values::FieldSpec*> fields;
    values::OrderedMap<const values::ObjectRef*> methods;
    values::OrderedMap<const values::ObjectRef*> static_methods;
    values::AbstractMethodSet abstract_methods;
};

// `implements` is the struct's declared trait list; `own_method_names` the names of its
// instance-method table before traits are merged (own and inherited methods), which exempt a
// name from the conflict rules for instance and static methods alike. Parents are merged before
// their descendants, so a descendant's method overrides its ancestor's, while equal names from
// unrelated traits conflict.
Result<TraitMembers, TypeDefinitionError> build_struct_type(const TraitTable& table,
                                                            std::span<const std::string> implements,
                                                            const NameSet& own_method_names);

}  // namespace morvel::types
