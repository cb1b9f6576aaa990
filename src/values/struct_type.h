// The struct-type record held in a StructRegistry's type table: name, fields with defaults, the
// method tables already resolved over own, inherited and trait methods, the declared traits and
// bases, the method resolution order, the abstract methods still unimplemented, and the record's
// position. The rules that derive a record from a definition live in objects/types/struct_builder.h.
//
// Records are copyable: a copy takes counts of its own for the method functions and for the
// defaults (struct-word defaults excepted, see field_spec.h), so a whole registry copy can be
// released independently of its source.
//
// Each record carries a serial that no record of another content has had in this process: the
// member caches of code objects recognise a type by it with one comparison. A copy or a move
// keeps it (same fields, same method functions); whoever changes the fields or the method tables
// of a record already in use takes a new one with renew_serial, and sets it again in the
// registry's live slots of the type, which keep a copy (StructSlot::type_serial).
#pragma once

#include "values/field_spec.h"
#include "values/object_ref.h"
#include "values/ordered_map.h"

#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace morvel::values {

// Method name to function (normally a VMFunction), in definition order.
using MethodTable = OrderedMap<ObjectRef>;

struct AbstractMethod {
    std::string name;
    bool is_static = false;

    friend auto operator<=>(const AbstractMethod&, const AbstractMethod&) = default;
    friend bool operator==(const AbstractMethod&, const AbstractMethod&) = default;
};

// Methods declared without a body; a static and an instance method of one name are two entries.
using AbstractMethodSet = std::set<AbstractMethod>;

struct StructType {
    std::string name;
    std::vector<FieldSpec> fields;  // the instance's field order
    MethodTable methods;
    MethodTable static_methods;
    std::vector<std::string> implements;  // trait names as declared
    std::vector<std::string> mro;         // own name, C3 ancestors, then the resolved traits
    std::vector<std::string> bases;       // declared parent names
    AbstractMethodSet abstract_methods;   // non-empty only for an abstract struct
    uint32_t index = 0;                   // position in the registry's type table
    // The names of `fields`, in order, for code that needs only names; whoever sets `fields`
    // sets this too (push_struct_type, the constructor below).
    std::vector<std::string> field_names;
    uint64_t serial = next_struct_type_serial();

    StructType() = default;
    // A plain record: fields without defaults, no methods, traits or bases, mro [name].
    StructType(std::string type_name, std::vector<std::string> names, uint32_t type_index = 0);

    // A number no struct type record of this process has had; never 0.
    static uint64_t next_struct_type_serial();
    void renew_serial() { serial = next_struct_type_serial(); }
};

}  // namespace morvel::values
