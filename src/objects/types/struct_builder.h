// Building a struct type from its definition, as the dispatch loop does for MakeStruct: the
// method resolution order, inherited fields, method tables, merged traits and the abstract set,
// then one record appended to the registry's type table.
//
// After a success the dispatch loop makes the type's Python object (MorvelStructType) from
// `registry.types[index]`, records it against the index and binds it under the struct's name;
// that step belongs with the Python classes of user types and is not done here.
#pragma once

#include "base/result.h"
#include "objects/types/trait_table.h"
#include "objects/types/type_definition_error.h"
#include "values/field_spec.h"
#include "values/struct_registry.h"
#include "values/struct_type.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvel::types {

// What a struct statement declares. Defaults and methods are owned; struct-word defaults hold
// their counts in the registry the type is defined in.
struct StructDefinition {
    std::string name;
    std::vector<values::FieldSpec> fields;       // own fields, as declared
    values::MethodTable methods;                 // own instance methods
    values::MethodTable static_methods;          // own static methods
    values::AbstractMethodSet abstract_methods;  // own methods declared without a body
    std::vector<std::string> implements;         // trait names, as declared
    std::vector<std::string> bases;              // base names, as declared
};

// Builds and appends the type; returns its index. A failure appends nothing and gives back
// everything the definition held.
//
// Precedence in the finished tables: the struct's own definition, then the first ancestor in
// MRO order, then the traits (a descendant trait over its ancestors); trait fields not named
// like a struct field come first in the field order. A struct without an abstract declaration of
// its own must leave nothing unimplemented; one with such a declaration is abstract and keeps
// its open set (its instances are refused later).
Result<uint32_t, TypeDefinitionError> define_struct_type(values::StructRegistry& registry, const TraitTable& traits,
                                                         StructDefinition definition);

// The dispatch loop's check before it makes an instance: an abstract struct type (open set not
// empty) is refused with the text the script sees.
Result<void, std::string> check_abstract_struct(const values::StructType& type);

}  // namespace morvel::types
