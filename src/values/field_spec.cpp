/*
 * Keeps the count behind a field's default word correct while specs are copied, moved and
 * destroyed. Struct words pass through copies and destruction uncounted; field_spec_clone and
 * field_spec_release_struct_default count them through the registry instead.
 */
#include "values/field_spec.h"

#include "values/struct_registry.h"
#include "values/value_ops.h"

#include <utility>

namespace morvel::values {
namespace {

// Counts that a FieldSpec manages itself; see the header for struct words.
bool self_counted(Value v) { return v.is_counted() && !v.is_struct(); }

Value cloned_or_nil(Value v) {
    if (!self_counted(v)) return v;
    return value_clone(v).ok() ? v : Value::nil();
}

void drop_own(Value v) {
    if (self_counted(v)) (void)value_drop(v);
}

}  // namespace

FieldSpec::FieldSpec(const FieldSpec& other)
    : name(other.name), default_value(cloned_or_nil(other.default_value)), has_default(other.has_default) {}

FieldSpec& FieldSpec::operator=(const FieldSpec& other) {
    // The temporary takes its count before the move assignment drops the old default, so a block
    // shared by both never reaches zero in between.
    if (this != &other) *this = FieldSpec(other);
    return *this;
}

FieldSpec::FieldSpec(FieldSpec&& other) noexcept
    : name(std::move(other.name)),
      default_value(std::exchange(other.default_value, Value::nil())),
      has_default(other.has_default) {}

FieldSpec& FieldSpec::operator=(FieldSpec&& other) noexcept {
    if (this != &other) {
        drop_own(default_value);
        name = std::move(other.name);
        // Leaving nil behind stops the source's destructor from giving back the count that moved
        // here.
        default_value = std::exchange(other.default_value, Value::nil());
        has_default = other.has_default;
    }
    return *this;
}

FieldSpec::~FieldSpec() { drop_own(default_value); }

Result<FieldSpec, ValueFault> field_spec_clone(StructRegistry& registry, const FieldSpec& field) {
    Value word = field.default_value;
    if (word.is_struct()) {
        MORVEL_TRY(struct_registry_incref(registry, word.index()));
    } else {
        MORVEL_TRY(value_clone(word));
    }
    // Built from the name alone, because copying the whole field would take a second count for the
    // default.
    FieldSpec copy(field.name);
    copy.default_value = word;
    copy.has_default = field.has_default;
    return copy;
}

Result<void, ValueFault> field_spec_release_struct_default(StructRegistry& registry, FieldSpec& field) {
    if (!field.default_value.is_struct()) return {};
    // The field forgets the word before the count is given back, so a repeated call does nothing,
    // even after a fault.
    Value word = std::exchange(field.default_value, Value::nil());
    return struct_registry_decref(registry, word.index());
}

}  // namespace morvel::values
