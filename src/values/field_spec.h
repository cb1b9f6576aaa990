// FieldSpec: one declared field of a struct type or trait, with its default word.
//
// The default owns one count of what it refers to. For Python objects, big integers and complex
// numbers the FieldSpec manages that count itself: a copy takes one, destruction gives it back.
// A struct word's count belongs to a slot of the VM's StructRegistry and can only be given back
// there, so it is never taken or given back implicitly: a registry's own type table keeps it for
// the registry's lifetime (a whole registry copy copies the slot counts with it), and code that
// discards a FieldSpec elsewhere calls field_spec_release_struct_default first.
#pragma once

#include "base/result.h"
#include "values/value.h"
#include "values/value_fault.h"

#include <cstdint>
#include <string>

namespace morvel::values {

struct StructRegistry;

struct FieldSpec {
    std::string name;
    Value default_value = Value::nil();  // nil when the field has no default
    uint8_t has_default = 0;

    FieldSpec() = default;
    explicit FieldSpec(std::string field_name) : name(std::move(field_name)) {}
    // Takes over the count the caller holds for `owned_default`.
    FieldSpec(std::string field_name, Value owned_default)
        : name(std::move(field_name)), default_value(owned_default), has_default(1) {}

    // Only a broken ObjectTable can refuse the count of a copied default; the copy then holds nil.
    FieldSpec(const FieldSpec& other);
    FieldSpec& operator=(const FieldSpec& other);
    FieldSpec(FieldSpec&& other) noexcept;
    FieldSpec& operator=(FieldSpec&& other) noexcept;
    ~FieldSpec();
};

// A copy whose default takes its own count, struct words included (in `registry`, which holds
// the slot); reports the fault instead of degrading.
Result<FieldSpec, ValueFault> field_spec_clone(StructRegistry& registry, const FieldSpec& field);

// Gives a struct-word default back to its registry and leaves nil; other defaults are untouched.
Result<void, ValueFault> field_spec_release_struct_default(StructRegistry& registry, FieldSpec& field);

}  // namespace morvel::values
