// Trait, union and enum declarations: TraitDef with its optional method list and the trait's
// own method lambdas (List of parameters, bytes 0 and 0), UnionDef with type parameters and
// type texts as written, EnumDef with its variant names, the duplicate checks and every error.
#include <gtest/gtest.h>

#include "declaration_test_support.h"
#include "lower/converter_table.h"
#include "lower/union_variants.h"

namespace trait_union_enum_declarations_test {

using namespace declaration_test;
using statement_test::apply_converter;
using statement_test::error_of;
using statement_test::error_text;
using statement_test::kBadNumber;

// Each row gives a label, a source and the expected text of the whole result, so a wrong argument
// count, order or position fails the row. TraitDef takes the name, a List of parent names and a
// Tuple of fields; the List of methods follows as a fourth argument only when there is at least
// one method.
TEST(TraitDeclaration, Shapes) {
    const std::string empty = "trait T { }";
    const std::string abstract = "trait T { @abstract area(self) }";
    // The default `1` is stored in the field entry itself, while the method goes to the fourth
    // argument. The lambda is built with op0 but its body block keeps its real span, so the two
    // must be expected differently.
    const std::string full = "trait T extends(A, B) {\n  x = 1\n  describe(self) => { 1 }\n}";
    const std::string variable = "trait T { x = y }";
    // The trailing `true` marks a static method. In `build` both decorators apply at once: it
    // stays an abstract entry without a lambda and still carries the static mark.
    const std::string statics = "trait T {\n  @static make(a) => { 2 }\n  @abstract @static build()\n}";
    // The operator token is replaced by a method name, here `==` with two parameters by `op_eq`.
    // The parameter count belongs to that choice, as the message for an invalid operator shows.
    const std::string operators = "trait T { op ==(a, b) => { True } }";
    // Traits have no duplicate check, unlike unions and enums: both `x` fields and both `m`
    // methods survive in source order. The bodies `{ 1 }` and `{ 2 }` differ so that a swapped or
    // dropped method would show.
    const std::string repeated = "trait T { x; x\n m() => { 1 }\n m() => { 2 } }";
    expect_declarations({
        {"nothing at all: exactly three args", empty, op_at("TraitDef", {str("T"), list({}), tuple({})}, whole(empty))},
        {"an abstract method: a fourth arg", abstract,
         op_at("TraitDef", {str("T"), list({}), tuple({}), list({abstract_method("area")})}, whole(abstract))},
        {"a method lambda takes a List and stands at 0 and 0", full,
         op_at("TraitDef",
               {str("T"), list({str("A"), str("B")}), tuple({field("x", int_(1))}),
                list({method("describe", op0("OpLambda", {list({param("self")}),
                                                          block_at({int_(1)}, span(full, "{ 1 }"))}))})},
               whole(full))},
        {"a plain variable as default", variable,
         op_at("TraitDef", {str("T"), list({}), tuple({field("x", ref_in(variable, "y"))})}, whole(variable))},
        {"static and abstract static methods", statics,
         op_at("TraitDef",
               {str("T"), list({}), tuple({}),
                list({method("make", op0("OpLambda", {list({param("a")}), block_at({int_(2)}, span(statics, "{ 2 }"))}),
                             true),
                      abstract_method("build", true)})},
               whole(statics))},
        {"operator methods are named as in structs", operators,
         op_at("TraitDef",
               {str("T"), list({}), tuple({}),
                list({method("op_eq", op0("OpLambda", {list({param("a"), param("b")}),
                                                       block_at({boolean(true)}, span(operators, "{ True }"))}))})},
               whole(operators))},
        {"repeated field and method names are kept", repeated,
         op_at("TraitDef",
               {str("T"), list({}), tuple({field("x"), field("x")}),
                list({method("m", op0("OpLambda", {list({}), block_at({int_(1)}, span(repeated, "{ 1 }"))})),
                      method("m", op0("OpLambda", {list({}), block_at({int_(2)}, span(repeated, "{ 2 }"))}))})},
               whole(repeated))},
    });
}

// A failing declaration yields only the error text, with no partial TraitDef. The rows cover the
// rules for field order, method bodies, operators, `init` and `self`, then failures that come from
// nested expressions.
TEST(TraitDeclaration, Errors) {
    // The error a bad number gives by itself. Comparing with it proves that a failure in a default
    // or a body passes through the trait converter unchanged, with no prefix added.
    const std::string bad = error_of(kBadNumber);
    // Shared by the plain and the static row: `@static` does not excuse a missing body, only
    // `@abstract` does.
    const std::string no_body = " has no body (add @abstract or => {...})";
    expect_declarations({
        {"ordering, in the trait's words without a name", "trait T { x = 1; y }",
         error_text("trait: non-default field after default field")},
        {"a method without body", "trait T { area(self) }", error_text("trait method 'area'" + no_body)},
        {"a static method without body", "trait T { @static run() }", error_text("trait method 'run'" + no_body)},
        {"an invalid operator", "trait T { op ~(a, b) => {} }", error_text("invalid operator '~' with 2 param(s)")},
        {"an abstract init", "trait T { @abstract init(self) }", error_text("init cannot be abstract")},
        {"a static init", "trait T { @static init() => {} }", error_text("init cannot be static")},
        {"a static method taking self", "trait T { @static run(self) => {} }",
         error_text("@static method 'run' must not have 'self' parameter")},
        {"a failing default", "trait T { x = " + kBadNumber + " }", bad},
        {"a failing body", "trait T { run() => { " + kBadNumber + " } }", bad},
    });
    // A block node has no name, so calling the converter on it directly reaches the missing-name
    // check without needing a trait that parses nameless.
    EXPECT_EQ(apply_converter(&morvel::frontend::convert_trait_stmt, "{ 1 }", "block"),
              error_text("trait_stmt: missing name"));
}

// Variant entry: Tuple [String name, List of fields]; field entry: Tuple [String name, type].
std::string variant(std::string_view name, std::initializer_list<std::string> fields = {}) {
    // The list is present even when there are no fields: `variant("Empty")` is a Tuple of the name
    // and an empty List, not a Tuple of one item.
    return tuple({str(name), list(fields)});
}
// An untyped field keeps its second slot, filled with none, so that a field entry has two items
// either way.
std::string ufield(std::string_view name) { return tuple({str(name), none}); }
// The type is a plain string holding source text, not a converted expression.
std::string ufield(std::string_view name, std::string_view type) { return tuple({str(name), str(type)}); }

// UnionDef takes the name, a List of type parameter names and a List of variant entries. The
// parameter List stays in place, empty, when the union declares none.
TEST(UnionDeclaration, Shapes) {
    const std::string shapes = "union Shape {\n  Circle(radius: float)\n  Square(side: float)\n}";
    const std::string option = "union Option[T] { Some(v: T); Empty }";
    // The odd spacing is the point of this source: the blanks in `List[ T ]` must survive and none
    // may be added after the comma in `Map[str,List[E]]`. The untyped `note` sits beside a typed
    // field to show that types are optional field by field.
    const std::string generic = "union R[T, E] { Ok(value: List[ T ], m: Map[str,List[E]]); Err(error: E, note) }";
    // A trailing comma adds no empty entry: `[T,]` gives one type parameter and `(x, y,)` gives
    // two fields.
    const std::string trailing = "union U[T,] { A(x, y,) }";
    // Field names are compared within one variant only, so `x` in `A` does not clash with `x` in
    // `B`.
    const std::string shared = "union U { A(x); B(x) }";
    const std::string cases = "union U { A; a }";
    expect_declarations({
        {"typed fields", shapes,
         op_at("UnionDef",
               {str("Shape"), list({}),
                list({variant("Circle", {ufield("radius", "float")}), variant("Square", {ufield("side", "float")})})},
               whole(shapes))},
        {"a type parameter and a variant without fields", option,
         op_at("UnionDef", {str("Option"), list({str("T")}), list({variant("Some", {ufield("v", "T")}), variant("Empty")})},
               whole(option))},
        {"type texts are kept as written", generic,
         op_at("UnionDef",
               {str("R"), list({str("T"), str("E")}),
                list({variant("Ok", {ufield("value", "List[ T ]"), ufield("m", "Map[str,List[E]]")}),
                      variant("Err", {ufield("error", "E"), ufield("note")})})},
               whole(generic))},
        {"trailing commas", trailing,
         op_at("UnionDef", {str("U"), list({str("T")}), list({variant("A", {ufield("x"), ufield("y")})})},
               whole(trailing))},
        {"a field name may repeat in another variant", shared,
         op_at("UnionDef", {str("U"), list({}), list({variant("A", {ufield("x")}), variant("B", {ufield("x")})})},
               whole(shared))},
        {"names differing in case are different", cases,
         op_at("UnionDef", {str("U"), list({}), list({variant("A"), variant("a")})}, whole(cases))},
    });
}

// Duplicates are found by name alone: `x: int` and `x: str` clash although their types differ and
// `y` stands between them. Field errors name both the union and the variant, variant errors only
// the union.
TEST(UnionDeclaration, Errors) {
    expect_declarations({
        {"a repeated field", "union U { A(x, x) }", error_text("union 'U' variant 'A': duplicate field 'x'")},
        {"a repeated field with other types", "union U { A(x: int, y, x: str) }",
         error_text("union 'U' variant 'A': duplicate field 'x'")},
        {"a repeated variant", "union U { A; B; A(x) }", error_text("union 'U': duplicate variant 'A'")},
        // A variant's fields are checked before its name is compared with the others.
        {"a repeated field of a repeated variant", "union U { A; A(x, x) }",
         error_text("union 'U' variant 'A': duplicate field 'x'")},
        {"no variants", "union U { }", error_text("union 'U' must have at least one variant")},
        {"no variants, with type parameters", "union U[T] { }", error_text("union 'U' must have at least one variant")},
    });
    using morvel::frontend::convert_union_stmt;
    // As with traits, a block node stands in for a union without a name.
    EXPECT_EQ(apply_converter(&convert_union_stmt, "{ 1 }", "block"), error_text("union_stmt: missing name"));
}

// Runs a union part's converter on the first node of `kind` in `source`.
template <class Convert>
std::string convert_part(std::string_view source, std::string_view kind, Convert convert) {
    // A TSNode points into its tree, so the tree is held in a local until the conversion is done.
    convert_test::Tree tree = convert_test::parse(source);
    std::optional<TSNode> node = statement_test::find_node(ts_tree_root_node(tree.get()), kind);
    // Returning a marker instead of reading an empty optional makes a misspelt kind fail the
    // comparison with a readable text.
    if (!node) return "<no " + std::string(kind) + ">";
    // Nodes hold byte offsets, not text, so the converter must be given the same source that was
    // parsed.
    morvel::frontend::Converter cv(source);
    // The tree and the converter end with this function, so the callbacks return finished strings
    // rather than nodes or IR.
    return convert(cv, *node);
}

// The part converters are called without the union around them, which shows what each returns by
// itself and reaches errors a whole declaration would not give.
TEST(UnionDeclaration, VariantsAndFieldsOnTheirOwn) {
    using morvel::frontend::Converter;
    // Builds a callback for one union name, captured by value because the inner lambda outlives
    // this call. An empty optional stands for a union whose name is not known.
    auto variant_of = [](std::optional<std::string_view> union_name) {
        return [union_name](Converter& cv, TSNode node) {
            auto converted = morvel::frontend::convert_union_variant(cv, node, union_name);
            if (!converted.ok()) return error_text(converted.error().message);
            // The converter returns the name beside the entry, and both are printed: `A(x: T)`
            // gives "A ", then the entry's debug text.
            return std::string(converted.value().name) + " " + morvel::ir::ir_debug_text(converted.value().entry);
        };
    };
    auto field_of = [](Converter& cv, TSNode node) {
        auto converted = morvel::frontend::convert_union_field(cv, node);
        return converted.ok() ? morvel::ir::ir_debug_text(converted.value()) : error_text(converted.error().message);
    };
    EXPECT_EQ(convert_part("union U { A(x: T) }", "union_variant", variant_of("U")),
              "A " + variant("A", {ufield("x", "T")}));
    // A union without a name yet is shown as "?".
    EXPECT_EQ(convert_part("union U { A(x, x) }", "union_variant", variant_of(std::nullopt)),
              error_text("union '?' variant 'A': duplicate field 'x'"));
    // The grammar always names variants and fields; nodes without a name are refused.
    EXPECT_EQ(convert_part("1", "literal", variant_of("U")), error_text("union_variant: missing name"));
    EXPECT_EQ(convert_part("1", "literal", field_of), error_text("union_field: missing name"));
}

// EnumDef has just two arguments, and its variants are bare strings in a Tuple, where a union
// keeps entries in a List. A comment between variants leaves no trace in that Tuple.
TEST(EnumDeclaration, Shapes) {
    const std::string colors = "enum Color { Red; Green; Blue }";
    const std::string lines = "enum Color {\n  Red # warm\n  Green\n}";
    const std::string cases = "enum E { A; a }";
    expect_declarations({
        {"variant names in a Tuple", colors,
         op_at("EnumDef", {str("Color"), tuple({str("Red"), str("Green"), str("Blue")})}, whole(colors))},
        {"variants on lines, with a comment", lines,
         op_at("EnumDef", {str("Color"), tuple({str("Red"), str("Green")})}, whole(lines))},
        {"names differing in case are different", cases,
         op_at("EnumDef", {str("E"), tuple({str("A"), str("a")})}, whole(cases))},
    });
    // Inside a function body the node keeps its own span.
    const std::string placed = "f = () => {\n  enum E { A }\n}";
    // Only the enum's own text is searched for, so the lowering of the function around it need not
    // be spelled out. The enum starts at byte 14 and ends before byte 26, and those offsets count
    // from the start of the whole source.
    EXPECT_NE(convert_test::convert_statement(placed).find(
                  op_at("EnumDef", {str("E"), tuple({str("A")})}, span(placed, "enum E { A }"))),
              std::string::npos);
}

// In `A; B; B; A` the third name is the first to repeat an earlier one, so `B` is reported even
// though `A` was declared before it. Comparing `A` with all later names first would report the
// wrong one.
TEST(EnumDeclaration, Errors) {
    expect_declarations({
        {"a repeated variant", "enum E { A; B; A }", error_text("enum 'E': duplicate variant 'A'")},
        {"the first repeat is reported", "enum E { A; B; B; A }", error_text("enum 'E': duplicate variant 'B'")},
        {"no variants", "enum E { }", error_text("enum 'E' must have at least one variant")},
    });
    EXPECT_EQ(apply_converter(&morvel::frontend::convert_enum_stmt, "{ 1 }", "block"),
              error_text("enum_stmt: missing name"));
}

}  // namespace trait_union_enum_declarations_test
