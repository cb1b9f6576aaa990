/*
 * Builds the error values for trait and struct definitions, pairing a kind that code can test with
 * a finished message. The factories fill a fixed pattern through fill and wrap the text with make,
 * apart from internal_error, which carries a value fault along with its text.
 */
#include "objects/types/type_definition_error.h"

namespace morvel::types {
namespace {

using Kind = TypeDefinitionErrorKind;

// Fills each "{}" of the pattern with the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    // The pattern is read once from left to right and inserted text is not scanned again, so a
    // name that itself contains "{}" stays as it is. For "Trait '{}' not found" with T the result
    // is "Trait 'T' not found".
    std::string text;
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Once the arguments run out, a further "{}" is copied literally; surplus arguments are
        // ignored.
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
            text += *next++;
            // Skips the closing brace; the loop's own increment steps past the opening one.
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

// Leaves the third member at its default, since these errors do not stem from a value fault.
TypeDefinitionError make(Kind kind, std::string text) { return TypeDefinitionError{kind, std::move(text)}; }

}  // namespace

TypeDefinitionError trait_not_found_error(std::string_view trait) {
    return make(Kind::TraitNotFound, fill("Trait '{}' not found", {trait}));
}

TypeDefinitionError trait_cycle_error(std::string_view trait) {
    return make(Kind::TraitCycle, fill("Cycle detected in trait hierarchy involving '{}'", {trait}));
}

// The message keeps the argument order; merge_methods passes the trait merged earlier first.
TypeDefinitionError method_conflict_error(std::string_view method, std::string_view first_trait,
                                          std::string_view second_trait) {
    return make(Kind::MethodConflict, fill("Method '{}' has conflicting definitions from traits '{}' and '{}'",
                                           {method, first_trait, second_trait}));
}

TypeDefinitionError static_method_conflict_error(std::string_view method, std::string_view first_trait,
                                                 std::string_view second_trait) {
    return make(Kind::StaticMethodConflict,
                fill("Static method '{}' has conflicting definitions from traits '{}' and '{}'",
                     {method, first_trait, second_trait}));
}

TypeDefinitionError redefines_inherited_field_error(std::string_view struct_name, std::string_view field) {
    return make(Kind::RedefinesInheritedField, fill("Struct '{}' redefines inherited field '{}'", {struct_name, field}));
}

TypeDefinitionError missing_abstract_methods_error(std::string_view struct_name,
                                                   const values::AbstractMethodSet& remaining) {
    // Kept in a local because fill receives views, and the string must live until the message is
    // built.
    std::string names = quoted_abstract_method_names(remaining);
    return make(Kind::MissingAbstractMethods,
                fill("struct '{}' must implement abstract method(s): {}", {struct_name, names}));
}

TypeDefinitionError unknown_base_error(std::string_view base) {
    return make(Kind::UnknownBase, fill("Unknown base struct '{}'", {base}));
}

TypeDefinitionError inconsistent_mro_error(std::string_view struct_name) {
    return make(Kind::InconsistentMro,
                fill("Cannot create a consistent MRO for '{}': C3 linearization failed", {struct_name}));
}

// Keeps the fault itself beside its text, so a caller can still tell which one occurred.
TypeDefinitionError internal_error(values::ValueFault fault) {
    return TypeDefinitionError{Kind::Internal, std::string(values::value_fault_text(fault)), fault};
}

// One name can be in the set twice, as an instance and as a static method, but is listed once:
// area (both forms) and name give 'area', 'name'. An empty set gives an empty string.
std::string quoted_abstract_method_names(const values::AbstractMethodSet& methods) {
    // The set is ordered by name first, so equal names are neighbours and already sorted.
    std::string text;
    const std::string* previous = nullptr;
    for (const values::AbstractMethod& method : methods) {
        if (previous != nullptr && *previous == method.name) continue;
        // A non-null `previous` means a name has been written, so the separator goes between names
        // and not before the first.
        if (previous != nullptr) text += ", ";
        text += '\'';
        text += method.name;
        text += '\'';
        // Points into the set, which is not changed during the loop, so no copy of the name is
        // needed.
        previous = &method.name;
    }
    return text;
}

}  // namespace morvel::types
