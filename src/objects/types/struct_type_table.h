// A VM's struct-type table (the types of its StructRegistry): append-only, and every lookup by
// name takes the newest record, so a redefined struct shadows the older one while instances of
// the older one keep their type index.
#pragma once

#include "values/field_spec.h"
#include "values/struct_type.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::types {

// The newest record of that name (byte comparison), or null; scans from the last record.
const values::StructType* find_struct_type(std::span<const values::StructType> types, std::string_view name);

// Whether `type` defines the method `name` of its instance (or static) table itself, its own or
// from one of its traits, rather than inheriting it: no type later in its resolution order holds
// the very same function under that name. False when the table has no such name.
bool defines_method(std::span<const values::StructType> types, const values::StructType& type, std::string_view name,
                    bool is_static);

// The function the order `ancestors` gives `name` in the instance (or static) tables: the first
// of them that defines it itself; failing that, the first whose table holds it. Null when none
// holds it.
const values::ObjectRef* resolve_method(std::span<const values::StructType> types,
                                        std::span<const std::string> ancestors, std::string_view name,
                                        bool is_static);

// Appends a record made of the parts and returns its index, the table's length before.
uint32_t push_struct_type(std::vector<values::StructType>& types, std::string name,
                          std::vector<values::FieldSpec> fields, values::MethodTable methods,
                          values::MethodTable static_methods, values::AbstractMethodSet abstract_methods,
                          std::vector<std::string> implements, std::vector<std::string> mro,
                          std::vector<std::string> bases);

}  // namespace morvel::types
