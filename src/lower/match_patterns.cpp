// Converters of `match` and of its patterns. A match becomes OpMatch [subject, Tuple of case
// triples], each case a Tuple [pattern, guard or None, block]; patterns become the pattern
// kinds of the IR, which carry no positions and hold names as plain texts, not Refs.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "ir/integer_text.h"
#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// The kinds that fill a case's pattern slot; a later one replaces an earlier one.
bool is_case_pattern_kind(std::string_view kind) {
    return kind == "pattern" || kind == "pattern_or" || kind == "pattern_var" || kind == "pattern_tuple" ||
           kind == "pattern_struct" || kind == "pattern_literal" || kind == "pattern_wildcard";
}

// The texts of the children carrying `field_name`, in source order; empty when the grammar has
// no such field.
std::vector<std::string> field_texts(const Converter& cv, TSNode node, std::string_view field_name) {
    std::vector<std::string> texts;
    const TSFieldId field = ts_language_field_id_for_name(ts_node_language(node), field_name.data(),
                                                          static_cast<uint32_t>(field_name.size()));
    if (field == 0) return texts;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            if (ts_tree_cursor_current_field_id(&cursor) == field)
                texts.emplace_back(cv.text(ts_tree_cursor_current_node(&cursor)));
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    return texts;
}

// The first named child as an identifier's text; `missing` and `not_identifier` name the errors.
Result<std::string, ConvertError> identifier_child(Converter& cv, TSNode node, ConvertErrorKind missing,
                                                   ConvertErrorKind not_identifier) {
    const NodeList children = cv.named_children(node);
    if (children.empty()) return err(convert_error(missing));
    const TSNode child = children.front();
    if (!Converter::is(child, "identifier")) return err(convert_error(not_identifier, {Converter::kind(child)}));
    return std::string(cv.text(child));
}

// A signed number pattern is the constant it stands for, so that it matches as written. Decimal
// and imaginary literals keep the negation, with the pattern's span. The one BigInt whose
// negation fits, -9223372036854775808, becomes an Int.
IR negated(IR value, TSNode span) {
    // Literals are never negative, so the negation of an Int always fits.
    if (value.is(ir::IRKind::Int) && value.as_int() != std::numeric_limits<int64_t>::min())
        return IR::make_int(-value.as_int());
    if (value.is(ir::IRKind::Float)) return IR::make_float(-value.as_float());
    if (value.is(ir::IRKind::BigInt)) {
        if (std::optional<IR> integer = ir::integer_from_decimal_text("-" + value.text())) return std::move(*integer);
    }
    return Converter::make_op(IROpCode::Neg, ir::node_list(std::move(value)), span);
}

}  // namespace

ConvertResult convert_match_expr(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.empty()) return err(convert_error(ConvertErrorKind::MatchExprNoValue));
    MORVEL_TRY_ASSIGN(IR subject, cv.convert(children.front()));
    std::vector<IR> cases;
    for (size_t i = 1; i < children.size(); ++i) {
        if (!Converter::is(children[i], "match_case")) continue;
        MORVEL_TRY_ASSIGN(IR triple, cv.convert(children[i]));
        cases.push_back(std::move(triple));
    }
    return Converter::make_op(IROpCode::OpMatch, ir::node_list(std::move(subject), IR::make_tuple(std::move(cases))),
                              node);
}

ConvertResult convert_match_case(Converter& cv, TSNode node, const KindArgs&) {
    std::optional<IR> pattern;
    std::optional<IR> block;
    // A guard that is itself a block lands in the block slot here; the case's own block, which
    // comes after it, replaces it.
    for (TSNode child : cv.named_children(node)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "block") {
            MORVEL_TRY_ASSIGN(block, cv.convert(child));
        } else if (is_case_pattern_kind(kind)) {
            MORVEL_TRY_ASSIGN(pattern, cv.convert(child));
        }
    }
    IR guard;
    if (std::optional<TSNode> guard_node = Converter::field(node, "guard")) {
        MORVEL_TRY_ASSIGN(guard, cv.convert(*guard_node));
    }
    if (!pattern) return err(convert_error(ConvertErrorKind::MatchCaseMissingPattern));
    if (!block) return err(convert_error(ConvertErrorKind::MatchCaseMissingBlock));
    return IR::make_tuple(ir::node_list(std::move(*pattern), std::move(guard), std::move(*block)));
}

ConvertResult convert_pattern(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.empty()) return err(convert_error(ConvertErrorKind::PatternNoChildren));
    return cv.convert(children.front());
}

ConvertResult convert_pattern_or(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.empty()) return err(convert_error(ConvertErrorKind::PatternOrNoPatterns));
    if (children.size() == 1) return cv.convert(children.front());
    MORVEL_TRY_ASSIGN(std::vector<IR> alternatives, cv.convert_all(children));
    return IR::make_pattern_or(std::move(alternatives));
}

ConvertResult convert_pattern_var(Converter& cv, TSNode node, const KindArgs&) {
    MORVEL_TRY_ASSIGN(std::string name, identifier_child(cv, node, ConvertErrorKind::PatternVarNoIdentifier,
                                                         ConvertErrorKind::PatternVarExpectedIdentifier));
    return IR::make_pattern_var(std::move(name));
}

// The rest of a tuple, in the form of a starred assignment target.
ConvertResult convert_pattern_star(Converter& cv, TSNode node, const KindArgs&) {
    MORVEL_TRY_ASSIGN(std::string name, identifier_child(cv, node, ConvertErrorKind::PatternStarNoIdentifier,
                                                         ConvertErrorKind::PatternStarExpectedIdentifier));
    return IR::make_tuple(ir::node_list(IR::make_string("*"), IR::make_string(std::move(name))));
}

ConvertResult convert_pattern_wildcard(Converter&, TSNode, const KindArgs&) { return IR::pattern_wildcard(); }

ConvertResult convert_pattern_literal(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.empty()) return err(convert_error(ConvertErrorKind::PatternLiteralNoValue));
    MORVEL_TRY_ASSIGN(IR value, cv.convert(children.front()));
    const TSNode first = ts_node_child(node, 0);
    if (!ts_node_is_named(first) && cv.text(first) == "-") value = negated(std::move(value), node);
    return IR::make_pattern_literal(std::move(value));
}

ConvertResult convert_pattern_tuple(Converter& cv, TSNode node, const KindArgs&) {
    std::vector<IR> elements;
    for (TSNode child : cv.named_children(node)) {
        if (Converter::is(child, "pattern_items")) {
            MORVEL_TRY_ASSIGN(std::vector<IR> items, cv.convert_all(cv.named_children(child)));
            for (IR& item : items) elements.push_back(std::move(item));
        } else if (Converter::kind(child).starts_with("pattern")) {
            MORVEL_TRY_ASSIGN(IR element, cv.convert(child));
            elements.push_back(std::move(element));
        }
    }
    return IR::make_pattern_tuple(std::move(elements));
}

ConvertResult convert_pattern_enum(Converter& cv, TSNode node, const KindArgs&) {
    const std::optional<TSNode> enum_name = Converter::field(node, "enum_name");
    if (!enum_name) return err(convert_error(ConvertErrorKind::PatternEnumMissingEnumName));
    const std::optional<TSNode> variant_name = Converter::field(node, "variant_name");
    if (!variant_name) return err(convert_error(ConvertErrorKind::PatternEnumMissingVariantName));
    return IR::make_pattern_enum(std::string(cv.text(*enum_name)), std::string(cv.text(*variant_name)));
}

ConvertResult convert_pattern_struct(Converter& cv, TSNode node, const KindArgs&) {
    const std::optional<TSNode> struct_name = Converter::field(node, "struct_name");
    if (!struct_name) return err(convert_error(ConvertErrorKind::PatternStructMissingName));
    ir::PatternStructNode pattern;
    pattern.name = std::string(cv.text(*struct_name));
    if (std::optional<TSNode> variant_name = Converter::field(node, "variant_name"))
        pattern.variant = std::string(cv.text(*variant_name));
    pattern.fields = field_texts(cv, node, "fields");
    return IR::make_pattern_struct(std::move(pattern));
}

}  // namespace morvel::frontend
