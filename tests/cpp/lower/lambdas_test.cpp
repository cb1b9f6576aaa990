// Lambdas and parameters: the OpLambda shape and span, parameter entries (bare names, defaults,
// plain variables as defaults, the variadic parameter), what the parameter list does not refuse,
// the standalone variadic entry, and errors.
#include <gtest/gtest.h>

#include "ir/ir_debug_text.h"
#include "lower/converter_table.h"
#include "lower/parameters.h"
#include "statement_test_support.h"

namespace lambdas_test {

using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;

// A parameter without a default is its bare name; one with a default the pair.
std::string param(std::string_view name) { return str(name); }
std::string param(std::string_view name, std::string default_value) {
    return tuple({str(name), std::move(default_value)});
}
// This pair has the same length as a parameter with a default. The first element tells them apart,
// since `*` cannot be a parameter name.
std::string variadic(std::string_view name) { return tuple({str("*"), str(name)}); }

// OpLambda holds a Tuple of parameter entries and then the body block, and its span runs from the
// opening parenthesis to the closing brace. A default of None gives the pair of name and None,
// while a missing default leaves the bare name, so later steps can tell `b = None` from `b`. A
// lambda used as a default keeps its own entries and its own span, such as 5 to 16 in `(f = () =>
// { 1 }) => {}`.
TEST(Lambda, ShapesAndEntries) {
    expect_statements({
        {"no parameters", "() => { x }", op("OpLambda", {tuple({}), block({ref("x", 8, 9)}, 6, 11)}, 0, 11)},
        {"plain and default parameters", "(a, b = 1) => { a }",
         op("OpLambda", {tuple({param("a"), param("b", int_(1))}), block({ref("a", 16, 17)}, 14, 19)}, 0, 19)},
        {"a written None is a default, not its absence", "(a, b = None) => {}",
         op("OpLambda", {tuple({param("a"), param("b", none)}), block({}, 17, 19)}, 0, 19)},
        {"a plain variable as default", "(a = b) => {}",
         op("OpLambda", {tuple({param("a", ref("b", 5, 6))}), block({}, 11, 13)}, 0, 13)},
        {"variadic last", "(a, *rest) => {}",
         op("OpLambda", {tuple({param("a"), variadic("rest")}), block({}, 14, 16)}, 0, 16)},
        {"variadic alone", "(*rest) => {}", op("OpLambda", {tuple({variadic("rest")}), block({}, 11, 13)}, 0, 13)},
        {"all three kinds", "(a, b = 1, *r) => { a }",
         op("OpLambda", {tuple({param("a"), param("b", int_(1)), variadic("r")}), block({ref("a", 20, 21)}, 18, 23)}, 0,
            23)},
        {"repeated names are not refused", "(a, a) => {}",
         op("OpLambda", {tuple({param("a"), param("a")}), block({}, 10, 12)}, 0, 12)},
        {"a plain parameter after a default is not refused", "(a = 1, b) => {}",
         op("OpLambda", {tuple({param("a", int_(1)), param("b")}), block({}, 14, 16)}, 0, 16)},
        {"a comment inside the parameter list", "(a, # note\n b) => {}",
         op("OpLambda", {tuple({param("a"), param("b")}), block({}, 18, 20)}, 0, 20)},
        {"a lambda as default", "(f = () => { 1 }) => {}",
         op("OpLambda", {tuple({param("f", op("OpLambda", {tuple({}), block({int_(1)}, 11, 16)}, 5, 16))}),
                         block({}, 21, 23)},
            0, 23)},
        {"a multi-line body spans to its closing brace", "(x) => {\n  x\n}",
         op("OpLambda", {tuple({param("x")}), block({ref("x", 11, 12)}, 7, 14)}, 0, 14)},
        {"a lambda as a call argument", "f((x) => { x })",
         call(ref("f", 0, 1), {op("OpLambda", {tuple({param("x")}), block({ref("x", 11, 12)}, 9, 14)}, 2, 14)}, 0, 15)},
    });
}

TEST(Lambda, Errors) {
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    // The order rows prove something only while the two messages differ.
    ASSERT_NE(bad, other_bad);
    // The second row swaps the two bad numbers and expects the other message, so a converter that
    // favoured one of them regardless of position would fail. The first row shows that defaults
    // convert before the body.
    expect_statements({
        {"a failing default before the body", "(a = " + kBadNumber + ") => { " + kOtherBadNumber + " }", bad},
        {"the first failing default", "(a = " + kOtherBadNumber + ", b = " + kBadNumber + ") => {}", other_bad},
        {"a failing body", "(a) => { " + kBadNumber + " }", bad},
        {"a failing default of a lambda inside an assignment", "f = (a = " + kBadNumber + ") => {}", bad},
    });
    // The grammar always gives a lambda its block; a node without one is refused.
    EXPECT_EQ(apply_converter(&morvel::frontend::convert_lambda_expr, "(x)", "group"),
              error_text("Lambda without body"));
}

TEST(Lambda, VariadicParameterOnItsOwn) {
    using morvel::frontend::convert_variadic_param;
    // Only the pair of marker and name comes back; the Tuple around all entries belongs to the
    // lambda's own conversion.
    EXPECT_EQ(apply_converter(&convert_variadic_param, "(*rest) => {}", "variadic_param"), variadic("rest"));
    // A literal node has no identifier inside, which reaches the refusal for a variadic parameter
    // without a name.
    EXPECT_EQ(apply_converter(&convert_variadic_param, "1", "literal"),
              error_text("variadic_param: no identifier found"));
}

// The entries of the first parameter list in `source`, one debug text per entry.
std::vector<std::string> param_entries(std::string_view source) {
    // The tree is kept in a local because TSNode values point into it; it has to outlive `params`
    // and the conversion below.
    convert_test::Tree tree = convert_test::parse(source);
    std::optional<TSNode> params = find_node(ts_tree_root_node(tree.get()), "lambda_params");
    // Returns a text that matches no real entry, so a source without a parameter list fails the
    // comparison with a readable reason instead of reading an empty optional.
    if (!params) return {"<no lambda_params>"};
    // The converter needs the same text the tree was parsed from, since the nodes hold only byte
    // offsets into it.
    morvel::frontend::Converter converter(source);
    auto entries = morvel::frontend::convert_params(converter, *params);
    // A failure becomes a list with the error text as its single entry, so callers compare success
    // and failure in the same way.
    if (!entries.ok()) return {error_text(entries.error().message)};
    std::vector<std::string> texts;
    for (const morvel::ir::IR& entry : entries.value()) texts.push_back(morvel::ir::ir_debug_text(entry));
    return texts;
}

TEST(Lambda, ParameterListsForOtherCallers) {
    // The variadic parameter counts as one entry; the list itself is not wrapped.
    EXPECT_EQ(param_entries("(a, b = 2, *r) => {}"),
              (std::vector<std::string>{param("a"), param("b", int_(2)), variadic("r")}));
    // The inner pair is the entry itself, so the result has size 1 and not 2.
    EXPECT_EQ(param_entries("(*r) => {}"), (std::vector<std::string>{variadic("r")}));
    // The failing default replaces the whole list: no entry for `self` is left beside the error.
    EXPECT_EQ(param_entries("(self = " + kBadNumber + ") => {}"), (std::vector<std::string>{error_of(kBadNumber)}));
}

}  // namespace lambdas_test
