// Match expressions and patterns: the OpMatch shape with its case triples, every pattern kind
// (literals, names, the wildcard, tuples with a star, enum, struct and union-variant patterns,
// alternatives), guards, match used as a value, and the converters' errors in their order.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "lower/converter_table.h"
#include "statement_test_support.h"

namespace match_patterns_test {

using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;

// The pattern of the first case of `match x { <pattern> => { a } }`, as debug text.
std::string pattern_of(std::string_view pattern) {
    // The text before the pattern is 10 bytes long, so every span expected inside a pattern starts
    // counting there: `-1.5d` covers bytes 10 to 15.
    const std::string source = "match x { " + std::string(pattern) + " => { a } }";
    convert_test::Tree tree = convert_test::parse(source);
    if (!tree) return "<no tree>";
    // The parser recovers from bad input and still returns a tree. Without this check a pattern
    // the grammar refuses could be compared by what was left of it.
    if (ts_node_has_error(ts_tree_root_node(tree.get()))) return std::string(convert_test::kSyntaxError);
    auto converted = morvel::frontend::node_to_ir(ts_tree_root_node(tree.get()), source);
    // A refused pattern comes back as text like any other result, so the caller needs only one
    // string comparison.
    if (!converted.ok()) return error_text(converted.error().message);
    const morvel::ir::IR& match = converted.value().items().at(0);
    // The second argument of OpMatch is the tuple of cases; its first item is the case triple,
    // whose first item is the pattern.
    return morvel::ir::ir_debug_text(match.op().args.at(1).items().at(0).items().at(0));
}

// Takes a value that is already debug text, such as the result of int_(1), and adds no quotes. The
// helpers that take names quote them themselves.
std::string plit(std::string value) { return "PatternLiteral(" + value + ")"; }
std::string pvar(std::string_view name) { return "PatternVar(" + quoted(name) + ")"; }
const std::string kWild = "PatternWildcard";
std::string por(std::initializer_list<std::string> items) { return "PatternOr([" + join(items) + "])"; }
std::string ptuple(std::initializer_list<std::string> items) { return "PatternTuple([" + join(items) + "])"; }
// A starred name is no pattern kind of its own but a pair of "*" and the name, which appears among
// the items of a PatternTuple.
std::string star(std::string_view name) { return tuple({str("*"), str(name)}); }
std::string penum(std::string_view enum_name, std::string_view variant) {
    return "PatternEnum { enum_name: " + quoted(enum_name) + ", variant_name: " + quoted(variant) + " }";
}
// Without a variant the text says None, and with one Some("..."): `Shape.Circle{r}` has the name
// Shape and the variant Some("Circle"). The fields are bare quoted names, not nested patterns.
std::string pstruct(std::string_view name, std::optional<std::string_view> variant,
                    std::initializer_list<std::string_view> fields) {
    std::string out = "PatternStruct { name: " + quoted(name) + ", variant: ";
    out += variant ? "Some(" + quoted(*variant) + ")" : std::string("None");
    out += ", fields: [";
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) out += ", ";
        out += quoted(field);
        first = false;
    }
    return out + "] }";
}

// The source is the pattern alone; pattern_of wraps it into a whole match expression.
struct PatternRow {
    const char* source;
    std::string expected;
};

// The form of a name decides its kind: a bare name binds a variable, a dotted one is an enum
// variant, and braces make a struct pattern. The minus has to be applied before the choice between
// Int and BigInt, because 9223372036854775808 does not fit int64 while its negative does. One
// further down, -9223372036854775809, is a BigInt. Decimal and imaginary values are the exception
// to folding and keep a Neg operation with its span.
TEST(MatchPatterns, EveryPatternKind) {
    const std::vector<PatternRow> rows = {
        {"1", plit(int_(1))},
        {"2.5", plit(flt(2.5))},
        {"\"s\"", plit(str("s"))},
        {"b'x'", plit(bytes("x"))},
        {"True", plit(boolean(true))},
        {"False", plit(boolean(false))},
        {"None", plit(none)},
        {"9223372036854775808", plit("BigInt(9223372036854775808)")},
        {"0x10", plit(int_(16))},
        // A minus sign makes the negative constant itself, never an operation to evaluate.
        {"-1", plit(int_(-1))},
        {"-0", plit(int_(0))},
        {"-2.5", plit(flt(-2.5))},
        {"-0x10", plit(int_(-16))},
        {"-9223372036854775808", plit(int_(std::numeric_limits<int64_t>::min()))},
        {"-9223372036854775809", plit("BigInt(-9223372036854775809)")},
        {"-1.5d", plit(op("Neg", {decimal("1.5")}, 10, 15))},
        {"-2j", plit(op("Neg", {imaginary("2")}, 10, 13))},
        {"(-1, x) | -3", por({ptuple({plit(int_(-1)), pvar("x")}), plit(int_(-3))})},
        {"n", pvar("n")},
        {"_", kWild},
        {"Color.Red", penum("Color", "Red")},
        {"Point{x, y}", pstruct("Point", std::nullopt, {"x", "y"})},
        {"Point{x,}", pstruct("Point", std::nullopt, {"x"})},
        {"Shape.Circle{r}", pstruct("Shape", "Circle", {"r"})},
        {"(a, b)", ptuple({pvar("a"), pvar("b")})},
        // One element, with or without the trailing comma, is still a tuple pattern.
        {"(x)", ptuple({pvar("x")})},
        {"(x,)", ptuple({pvar("x")})},
        {"(a, *rest)", ptuple({pvar("a"), star("rest")})},
        {"(*init, last)", ptuple({star("init"), pvar("last")})},
        {"(1, _, Color.Red, P{v}, (y, *z))",
         ptuple({plit(int_(1)), kWild, penum("Color", "Red"), pstruct("P", std::nullopt, {"v"}),
                 ptuple({pvar("y"), star("z")})})},
        // A single alternative is the pattern itself; several make one PatternOr in order.
        {"1 | 2 | 3", por({plit(int_(1)), plit(int_(2)), plit(int_(3))})},
        {"Color.Red | Color.Green", por({penum("Color", "Red"), penum("Color", "Green")})},
        {"(a, 1) | _", por({ptuple({pvar("a"), plit(int_(1))}), kWild})},
        {"Opt.Some{v} | Opt.Empty", por({pstruct("Opt", "Some", {"v"}), penum("Opt", "Empty")})},
    };
    // The source is added to the failure message because many rows share this one line.
    for (const PatternRow& row : rows) EXPECT_EQ(pattern_of(row.source), row.expected) << row.source;
}

// OpMatch has two arguments, the subject and a tuple of cases, and each case is a triple of
// pattern, guard or None, and block. All spans are byte offsets into the whole source: in `match x
// { 1 => { a } }` the subject is 6 to 7, the block with its braces 15 to 20 and the match 0 to 22.
// As a value, the match keeps its own span, such as 4 to 26 inside the assignment that covers 0 to
// 26.
TEST(MatchPatterns, MatchShapeCasesAndGuards) {
    expect_statements({
        {"one unguarded case", "match x { 1 => { a } }",
         op("OpMatch", {ref("x", 6, 7), tuple({tuple({plit(int_(1)), none, block({ref("a", 17, 18)}, 15, 20)})})}, 0,
            22)},
        {"a guard is converted in place of None", "match x {\n  n if n > 0 => { a }\n  _ => { b }\n}",
         op("OpMatch",
            {ref("x", 6, 7),
             tuple({tuple({pvar("n"), op("Gt", {ref("n", 17, 18), int_(0)}, 17, 22), block({ref("a", 28, 29)}, 26, 31)}),
                    tuple({kWild, none, block({ref("b", 41, 42)}, 39, 44)})})},
            0, 46)},
        // A block as the guard passes through the block slot; the case's own block comes after it.
        {"a block as the guard", "match x { n if { g } => { a } }",
         op("OpMatch",
            {ref("x", 6, 7),
             tuple({tuple({pvar("n"), block({ref("g", 17, 18)}, 15, 20), block({ref("a", 26, 27)}, 24, 29)})})},
            0, 31)},
        {"comments between cases are not cases", "match x {\n  # first\n  1 => { a }\n  # between\n  2 => { b }\n}",
         op("OpMatch",
            {ref("x", 6, 7), tuple({tuple({plit(int_(1)), none, block({ref("a", 29, 30)}, 27, 32)}),
                                    tuple({plit(int_(2)), none, block({ref("b", 54, 55)}, 52, 57)})})},
            0, 59)},
        {"match as the value of an assignment", "r = match x { _ => { 1 } }",
         assign(ref("r", 0, 1),
                op("OpMatch", {ref("x", 10, 11), tuple({tuple({kWild, none, block({int_(1)}, 19, 24)})})}, 4, 26), 0,
                26)},
        {"match as a call argument", "f(match x { _ => { 1 } })",
         call(ref("f", 0, 1),
              {op("OpMatch", {ref("x", 8, 9), tuple({tuple({kWild, none, block({int_(1)}, 17, 22)})})}, 2, 24)}, 0,
              25)},
    });
}

// Each case has its own index as its pattern, so a dropped, doubled or swapped case shows up at
// the position where it happens.
TEST(MatchPatterns, CasesKeepSourceOrderAndCount) {
    std::string source = "match v {\n";
    for (int i = 0; i < 12; ++i) source += "  " + std::to_string(i) + " => { " + std::to_string(i) + " }\n";
    source += "}";
    convert_test::Tree tree = convert_test::parse(source);
    // The tree is used on the next line, so a failed parse has to end the test here.
    ASSERT_TRUE(tree);
    auto converted = morvel::frontend::node_to_ir(ts_tree_root_node(tree.get()), source);
    // The value may only be read after a successful conversion.
    ASSERT_TRUE(converted.ok());
    const auto& cases = converted.value().items().at(0).op().args.at(1).items();
    // The loop below runs over the cases that are there, so missing ones at the end would go
    // unnoticed without this count.
    ASSERT_EQ(cases.size(), 12u);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(morvel::ir::ir_debug_text(cases[i].items().at(0)), plit(int_(static_cast<long long>(i))));
    }
}

// Conversion goes through the subject and then the cases in source order, and inside a case
// through pattern, block and guard. Rows with two faults put kBadNumber into the part that is
// converted first. In `n if <other> => { <bad> }` the block's error is therefore expected,
// although the guard stands earlier in the source.
TEST(MatchPatterns, FirstErrorOfAPartEndsTheConversion) {
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    // If both numbers gave the same message, the rows with two faults would pass whichever part
    // was converted first.
    ASSERT_NE(bad, other_bad);
    expect_statements({
        {"subject before the cases", "match " + kBadNumber + " { " + kOtherBadNumber + " => { a } }", bad},
        {"a literal pattern", "match x { " + kBadNumber + " => { a } }", bad},
        {"a pattern inside a tuple", "match x { (a, " + kBadNumber + ") => { a } }", bad},
        {"an alternative", "match x { 1 | " + kBadNumber + " => { a } }", bad},
        {"an earlier case before a later one",
         "match x {\n  1 => { " + kBadNumber + " }\n  2 => { " + kOtherBadNumber + " }\n}", bad},
        // The case's pattern and block come before its guard.
        {"the block before the guard", "match x { n if " + kOtherBadNumber + " => { " + kBadNumber + " } }", bad},
        {"the pattern before the block", "match x { " + kBadNumber + " => { " + kOtherBadNumber + " } }", bad},
        {"the guard when the rest converts", "match x { n if " + kBadNumber + " => { a } }", bad},
    });
}

// Converters are called directly on nodes of the wrong kind, so that each has to notice a missing
// part by itself. The messages also fix which part is looked for first: match_case asks for its
// pattern before its block, and pattern_enum for the enum's name.
TEST(MatchPatterns, ConvertersRefuseNodesWithoutTheirParts) {
    using namespace morvel::frontend;
    // A wildcard node has no named children and no fields: every part is missing.
    const std::string wildcard_source = "match x { _ => { a } }";
    // One source serves all rows, because each converter gets the same wildcard node and only the
    // expected message differs.
    const struct {
        ConverterFn converter;
        const char* expected;
    } missing[] = {
        {&convert_match_expr, "error: match_expr: no value"},
        {&convert_match_case, "error: match_case: missing pattern"},
        {&convert_pattern, "error: pattern: no children"},
        {&convert_pattern_or, "error: pattern_or: no patterns"},
        {&convert_pattern_var, "error: pattern_var: no identifier"},
        {&convert_pattern_star, "error: pattern_star: no identifier"},
        {&convert_pattern_literal, "error: pattern_literal: no value"},
        {&convert_pattern_enum, "error: pattern_enum: missing enum_name"},
        {&convert_pattern_struct, "error: pattern_struct: missing struct name"},
    };
    // The last argument names the kind of node to hand over, not the kind the converter is made
    // for.
    for (const auto& row : missing)
        EXPECT_EQ(apply_converter(row.converter, wildcard_source, "pattern_wildcard"), row.expected);

    // A pattern without a block: the pattern slot fills, the block slot does not.
    EXPECT_EQ(apply_converter(&convert_match_case, "match x { n | m => { a } }", "pattern_or"),
              "error: match_case: missing block");
    // A first named child that is not an identifier names its kind.
    EXPECT_EQ(apply_converter(&convert_pattern_var, "match x { 1 => { a } }", "pattern_literal"),
              "error: pattern_var: expected identifier, got literal");
    // The elements of a tuple pattern sit under a pattern_items node. That node is the first named
    // child, so the message names it and not the identifier `a` inside it.
    EXPECT_EQ(apply_converter(&convert_pattern_star, "match x { (a, b) => { a } }", "pattern_tuple"),
              "error: pattern_star: expected identifier, got pattern_items");
    // The wildcard converter never looks at its node.
    EXPECT_EQ(apply_converter(&convert_pattern_wildcard, "match x { 1 => { a } }", "pattern_literal"), kWild);
}

}  // namespace match_patterns_test
