// The converter of union declarations: `union Name[T] { Variant(field: Type, ...) ... }` becomes
// one UnionDef. Types are kept as the text written; variant names, and field names within a
// variant, may not repeat.
#include <string>
#include <unordered_set>
#include <vector>

#include "lower/converter_table.h"
#include "lower/union_variants.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// Fills the union or variant slot of a duplicate error raised before that name was read: names are
// checked for absence only after the loops, so a duplicate can be reported first.
constexpr std::string_view kNoName = "?";

}  // namespace

// Makes one pass over the field's children: the first identifier becomes the name and later ones
// are ignored. The entry has two items even without a type, so readers can rely on the name
// standing first.
ConvertResult convert_union_field(Converter& cv, TSNode field) {
    std::optional<std::string_view> name;
    // Stays default-constructed when the field has no type_expr, which gives the None of the
    // entry.
    IR type;
    for (TSNode child : cv.named_children(field)) {
        if (Converter::is(child, "identifier")) {
            if (!name) name = cv.text(child);
        } else if (Converter::is(child, "type_expr")) {
            type = IR::make_string(std::string(cv.text(child)));
        }
    }
    if (!name) return err(convert_error(ConvertErrorKind::UnionFieldMissingName));
    return IR::make_tuple(ir::node_list(IR::make_string(std::string(*name)), std::move(type)));
}

Result<UnionVariant, ConvertError> convert_union_variant(Converter& cv, TSNode variant,
                                                         std::optional<std::string_view> union_name) {
    std::optional<std::string_view> name;
    std::vector<IR> fields;
    // Owns its strings, because the names are read out of field entries that are moved away while
    // the set is still in use.
    std::unordered_set<std::string> field_names;
    for (TSNode child : cv.named_children(variant)) {
        if (Converter::is(child, "identifier")) {
            if (!name) name = cv.text(child);
        } else if (Converter::is(child, "union_field")) {
            MORVEL_TRY_ASSIGN(IR field, convert_union_field(cv, child));
            // Refers into `field`, so the entry may be moved only after the duplicate check and
            // its error have used the name.
            const std::string& field_name = field.items().front().text();
            // For `Pair(a: X, a: Y)` the second insert of "a" returns false, and the error names
            // the union, "Pair" and "a".
            if (!field_names.insert(field_name).second) {
                return err(convert_error(ConvertErrorKind::UnionDuplicateField,
                                         {union_name.value_or(kNoName), name.value_or(kNoName), field_name}));
            }
            fields.push_back(std::move(field));
        }
    }
    if (!name) return err(convert_error(ConvertErrorKind::UnionVariantMissingName));
    IR entry = IR::make_tuple(ir::node_list(IR::make_string(std::string(*name)), IR::make_list(std::move(fields))));
    // The name is the view taken from the source text, not from `entry`, so moving the entry
    // leaves it valid.
    return UnionVariant{*name, std::move(entry)};
}

// Args: [String name, List of type parameter names, List of variant entries].
ConvertResult convert_union_stmt(Converter& cv, TSNode node, const KindArgs&) {
    std::optional<std::string_view> name;
    std::vector<IR> type_params;
    std::vector<IR> variants;
    // Views suffice here, since each variant name points to the source text and not into its
    // entry.
    std::unordered_set<std::string_view> variant_names;
    for (TSNode child : cv.named_children(node)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "identifier") {
            if (!name) name = cv.text(child);
        } else if (kind == "type_params") {
            for (TSNode param : cv.named_children(child)) {
                if (Converter::is(param, "identifier")) type_params.push_back(IR::make_string(std::string(cv.text(param))));
            }
        } else if (kind == "union_variant") {
            MORVEL_TRY_ASSIGN(UnionVariant variant, convert_union_variant(cv, child, name));
            // Runs after the variant is converted, so an error inside a repeated variant is
            // reported before the repetition.
            if (!variant_names.insert(variant.name).second) {
                return err(convert_error(ConvertErrorKind::UnionDuplicateVariant, {name.value_or(kNoName), variant.name}));
            }
            variants.push_back(std::move(variant.entry));
        }
    }
    if (!name) return err(convert_error(ConvertErrorKind::UnionStmtMissingName));
    if (variants.empty()) return err(convert_error(ConvertErrorKind::UnionWithoutVariants, {*name}));
    // The type parameter list is present even when empty, which keeps the variants at the third
    // position. `union Box[T] { Full(value: T) }` gives "Box", ["T"], [("Full", [("value",
    // "T")])].
    return Converter::make_op(IROpCode::UnionDef,
                              ir::node_list(IR::make_string(std::string(*name)), IR::make_list(std::move(type_params)),
                                            IR::make_list(std::move(variants))),
                              node);
}

}  // namespace morvel::frontend
