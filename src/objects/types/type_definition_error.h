// The errors of defining struct types, traits and method resolution orders. Each is a kind and
// the finished text; the bytecode VM raises the text unchanged as the script's RuntimeError, the
// tree-walking executor as its own exception. `Internal` carries a value-layer fault (a broken
// count), which the engine reports as an internal error rather than a definition error.
#pragma once

#include "values/struct_type.h"
#include "values/value_fault.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace morvel::types {

enum class TypeDefinitionErrorKind : uint8_t {
    TraitNotFound,            // "Trait '{}' not found"
    TraitCycle,               // "Cycle detected in trait hierarchy involving '{}'"
    MethodConflict,           // "Method '{}' has conflicting definitions from traits '{}' and '{}'"
    StaticMethodConflict,     // "Static method '{}' has conflicting definitions from traits '{}' and '{}'"
    RedefinesInheritedField,  // "Struct '{}' redefines inherited field '{}'"
    MissingAbstractMethods,   // "struct '{}' must implement abstract method(s): {}"
    UnknownBase,              // "Unknown base struct '{}'"
    InconsistentMro,          // "Cannot create a consistent MRO for '{}': C3 linearization failed"
    Internal,                 // the fault's own text
};

struct TypeDefinitionError {
    TypeDefinitionErrorKind kind;
    std::string text;
    values::ValueFault fault = values::ValueFault::UnknownTag;  // meaningful for Internal only
};

TypeDefinitionError trait_not_found_error(std::string_view trait);
TypeDefinitionError trait_cycle_error(std::string_view trait);
TypeDefinitionError method_conflict_error(std::string_view method, std::string_view first_trait,
                                          std::string_view second_trait);
TypeDefinitionError static_method_conflict_error(std::string_view method, std::string_view first_trait,
                                                 std::string_view second_trait);
TypeDefinitionError redefines_inherited_field_error(std::string_view struct_name, std::string_view field);
TypeDefinitionError missing_abstract_methods_error(std::string_view struct_name,
                                                   const values::AbstractMethodSet& remaining);
TypeDefinitionError unknown_base_error(std::string_view base);
TypeDefinitionError inconsistent_mro_error(std::string_view struct_name);
TypeDefinitionError internal_error(values::ValueFault fault);

// The names of an abstract set sorted by their bytes, each in single quotes, joined by ", ";
// a name that is abstract both as static and as instance method is listed once.
std::string quoted_abstract_method_names(const values::AbstractMethodSet& methods);

}  // namespace morvel::types
