// Struct declarations: how many arguments OpStruct gets for what the declaration holds, field
// entries and their defaults (non-literal ones included), method entries with their lambdas,
// decorators and spans, the names of all operator methods, and every error with its text.
#include <gtest/gtest.h>

#include "declaration_test_support.h"
#include "ir/ir.h"
#include "lower/converter_table.h"
#include "lower/declaration_members.h"
#include "lower/node_to_ir.h"

namespace struct_declarations_test {

using namespace declaration_test;
using statement_test::error_of;
using statement_test::error_text;
using statement_test::kBadNumber;
using statement_test::kOtherBadNumber;

// Checks the OpStruct operation that a struct declaration becomes, and the error text when it is
// refused. Expected positions are looked up in the source text instead of being counted by hand,
// so the same string must serve as row source and as lookup text. This helper gives the operation
// the span of the entire source and therefore fits only sources that hold nothing but the
// declaration. Operator names are tested twice: through full declarations, to see which name
// reaches the result, and by direct calls to the lookup, for symbols and parameter counts that
// have no method.
std::string struct_of(std::string_view source, std::initializer_list<std::string> args) {
    return op_at("OpStruct", args, whole(source));
}

// Argument positions are fixed: name, fields, implements, extends, methods. Absent parts at the
// end are left off, but one that precedes a present part needs a placeholder so that later
// positions do not shift: an empty list for implements, None for extends. A struct with only
// methods thus has five arguments, and one with only an extends clause has four.
TEST(StructDeclaration, ArgumentsGrowWithWhatTheDeclarationHolds) {
    const std::string fields = "struct P { x; y = 1 }";
    const std::string empty = "struct E { }";
    const std::string implements = "struct S implements(A, B) { x }";
    const std::string extends = "struct S extends(Base) { x = 0 }";
    // The name self occurs twice here, as parameter and in the body. The lookup index counts from
    // zero, so index 1 in the expectation picks the use in the body.
    const std::string methods = "struct S { m(self) => { self } }";
    const std::string both = "struct S extends(B1, B2) implements(T) { }";
    // The clauses are swapped in the source, yet implements must still land in the third argument
    // and extends in the fourth.
    const std::string both_swapped = "struct S implements(T) extends(B) { }";
    const std::string implements_and_methods = "struct S implements(T) { m() => {} }";
    expect_declarations({
        {"fields only: two args", fields, struct_of(fields, {str("P"), tuple({field("x"), field("y", int_(1))})})},
        {"nothing at all", empty, struct_of(empty, {str("E"), tuple({})})},
        {"an implements clause: three args", implements,
         struct_of(implements, {str("S"), tuple({field("x")}), list({str("A"), str("B")})})},
        {"an extends clause: four args, implements empty", extends,
         struct_of(extends, {str("S"), tuple({field("x", int_(0))}), list({}), list({str("Base")})})},
        {"methods: five args, extends None", methods,
         struct_of(methods,
                   {str("S"), tuple({}), list({}), none,
                    list({method("m", op_at("OpLambda",
                                            {tuple({param("self")}),
                                             block_at({ref_in(methods, "self", 1)}, span(methods, "{ self }"))},
                                            span(methods, "m(self) => { self }")))})})},
        {"both clauses, extends first", both,
         struct_of(both, {str("S"), tuple({}), list({str("T")}), list({str("B1"), str("B2")})})},
        {"both clauses, implements first", both_swapped,
         struct_of(both_swapped, {str("S"), tuple({}), list({str("T")}), list({str("B")})})},
        {"implements and methods", implements_and_methods,
         struct_of(implements_and_methods,
                   {str("S"), tuple({}), list({str("T")}), none,
                    list({method("m", op_at("OpLambda", {tuple({}), block_at({}, span(implements_and_methods, "{}"))},
                                            span(implements_and_methods, "m() => {}")))})})},
    });
    // The node spans the declaration wherever it stands.
    const std::string placed = "x\nstruct P { }";
    // The declaration starts at byte 2, after the name and the line break, so its operation covers
    // 2 to 14. A converter that assumed a start at 0 would pass the rows above and fail here.
    EXPECT_EQ(convert_test::convert_program(placed),
              program({ref("x", 0, 1), op_at("OpStruct", {str("P"), tuple({})}, span(placed, "struct P { }"))}));
}

// A default is converted like any other expression and keeps its own position inside the field
// entry. Nothing is evaluated or folded on the way.
TEST(StructDeclaration, FieldDefaultsAreAnyExpression) {
    const std::string negative = "struct S { x = -1 }";
    // Field and default have different names on purpose, so a mix-up of the two would show.
    const std::string variable = "struct S { x = y }";
    // This local hides the debug text builder of the same name, which is why the row for it writes
    // the builder with its full namespace.
    const std::string call = "struct S { items = f(1) }";
    const std::string lambda = "struct S { cb = (v) => { v } }";
    // The first field has no default and the second has a written None. The two entries must
    // differ, because a field without a default may not follow one that has it.
    const std::string kinds = "struct S {\n  a\n  b = None\n  c = \"s\"\n}";
    // Duplicates are neither merged nor refused; both entries stay, in source order.
    const std::string repeated = "struct S { a; a }";
    const std::string comments = "struct S { # note\n  x # after\n  z = 2 }";
    expect_declarations({
        {"a negative default is the negation, not a literal", negative,
         struct_of(negative, {str("S"), tuple({field("x", op_at("Neg", {int_(1)}, span(negative, "-1")))})})},
        {"a plain variable as default keeps the field's own name", variable,
         struct_of(variable, {str("S"), tuple({field("x", ref_in(variable, "y"))})})},
        {"a call as default", call,
         struct_of(call, {str("S"), tuple({field("items", convert_test::dbg::call(ref_in(call, "f"), {int_(1)},
                                                                                  span(call, "f(1)").start,
                                                                                  span(call, "f(1)").end))})})},
        {"a lambda as default", lambda,
         struct_of(lambda,
                   {str("S"), tuple({field("cb", op_at("OpLambda",
                                                       {tuple({param("v")}),
                                                        block_at({ref_in(lambda, "v", 1)}, span(lambda, "{ v }"))},
                                                       span(lambda, "(v) => { v }")))})})},
        {"a written None is a default", kinds,
         struct_of(kinds, {str("S"), tuple({field("a"), field("b", none), field("c", str("s"))})})},
        {"repeated field names are kept", repeated, struct_of(repeated, {str("S"), tuple({field("a"), field("a")})})},
        {"comments among the fields", comments,
         struct_of(comments, {str("S"), tuple({field("x"), field("z", int_(2))})})},
    });
}

// An entry holds the method's name, its lambda if it has one, and whether it is static. The
// lambda's span is that of the whole method, from the first decorator to the closing brace, not
// just of the parameters and body.
TEST(StructDeclaration, MethodEntries) {
    const std::string decorated = "struct S {\n  @static\n  run(p, q = 2) => { p }\n}";
    const std::string abstract = "struct S { @abstract area(self) }";
    // The entry equals that of the abstract method without a body, so the literal leaves no trace.
    // It is converted all the same: the error test expects a bad number in such a body to be
    // reported.
    const std::string abstract_body = "struct S { @abstract area(self) => { 1 } }";
    const std::string abstract_static = "struct S { @abstract @static make() }";
    // An unknown decorator sets neither flag, but its text still belongs to the method, so the
    // lambda's span begins at the @ sign.
    const std::string other_word = "struct S { @cached run(self) => { 1 } }";
    // The variadic parameter is recorded as a pair of the star and the name, and the ban on self
    // in static methods does not apply to it.
    const std::string variadic_self = "struct S { @static run(*self) => {} }";
    const std::string self_later = "struct S { @static run(a, self) => {} }";
    // The bodies differ so that the two entries can be told apart and their order checked.
    const std::string repeated = "struct S {\n  x\n  m() => { 1 }\n  m() => { 2 }\n}";
    const std::string init = "struct S { init(self, v) => {} }";
    // Builds the expected lambda of one method. Both text arguments must occur in the source
    // exactly as written, line breaks and blanks included, since the spans are found from them.
    auto lambda = [](const std::string& source, std::initializer_list<std::string> params, std::string_view body,
                     std::initializer_list<std::string> items, std::string_view whole_method) {
        return op_at("OpLambda", {tuple(params), block_at(items, span(source, body))}, span(source, whole_method));
    };
    // A trailing true in an expected entry marks the method as static. None in the fourth argument
    // is the placeholder for the missing extends clause, as none of these structs has one.
    expect_declarations({
        {"a static method spans its decorators", decorated,
         struct_of(decorated,
                   {str("S"), tuple({}), list({}), none,
                    list({method("run",
                                 lambda(decorated, {param("p"), param("q", int_(2))}, "{ p }",
                                        {ref_in(decorated, "p", 1)}, "@static\n  run(p, q = 2) => { p }"),
                                 true)})})},
        {"an abstract method has no lambda", abstract,
         struct_of(abstract, {str("S"), tuple({}), list({}), none, list({abstract_method("area")})})},
        {"an abstract method's body is dropped", abstract_body,
         struct_of(abstract_body, {str("S"), tuple({}), list({}), none, list({abstract_method("area")})})},
        {"abstract and static", abstract_static,
         struct_of(abstract_static, {str("S"), tuple({}), list({}), none, list({abstract_method("make", true)})})},
        {"other decorator words change nothing", other_word,
         struct_of(other_word, {str("S"), tuple({}), list({}), none,
                                list({method("run", lambda(other_word, {param("self")}, "{ 1 }", {int_(1)},
                                                           "@cached run(self) => { 1 }"))})})},
        {"a static method may take a variadic named self", variadic_self,
         struct_of(variadic_self,
                   {str("S"), tuple({}), list({}), none,
                    list({method("run",
                                 lambda(variadic_self, {tuple({str("*"), str("self")})}, "{}", {},
                                        "@static run(*self) => {}"),
                                 true)})})},
        {"only the first parameter of a static method is checked", self_later,
         struct_of(self_later, {str("S"), tuple({}), list({}), none,
                                list({method("run",
                                             lambda(self_later, {param("a"), param("self")}, "{}", {},
                                                    "@static run(a, self) => {}"),
                                             true)})})},
        {"repeated method names are kept in order, after the fields", repeated,
         struct_of(repeated, {str("S"), tuple({field("x")}), list({}), none,
                              list({method("m", lambda(repeated, {}, "{ 1 }", {int_(1)}, "m() => { 1 }")),
                                    method("m", lambda(repeated, {}, "{ 2 }", {int_(2)}, "m() => { 2 }"))})})},
        {"init is an ordinary method", init,
         struct_of(init, {str("S"), tuple({}), list({}), none,
                          list({method("init", lambda(init, {param("self"), param("v")}, "{}", {},
                                                      "init(self, v) => {}"))})})},
    });
}

// The method names a struct declaration's IR holds, or the conversion error.
std::vector<std::string> method_names(std::string_view source) {
    // The tree has to outlive the conversion, because the nodes taken from it point into it.
    convert_test::Tree tree = convert_test::parse(source);
    // A missing tree is tested first, since the root can be read only from an existing one. Syntax
    // errors get their own marker; otherwise a repaired tree could convert to something
    // misleading, and the failure would look like a wrong name.
    if (!tree || ts_node_has_error(ts_tree_root_node(tree.get()))) return {"<syntax error>"};
    auto converted = morvel::frontend::node_to_ir(ts_tree_root_node(tree.get()), source);
    // The error text takes the place of the names, so a failed comparison prints the reason.
    if (!converted.ok()) return {error_text(converted.error().message)};
    // The first item of the program is the declaration. This is a reference into the converted
    // result, which therefore has to stay alive until the names are copied out.
    const morvel::ir::IR& decl = converted.value().items().at(0);
    // Only a struct with methods has five arguments, so this check must come before the fifth is
    // read.
    if (!decl.is_op(morvel::ir::IROpCode::OpStruct) || decl.op().args.size() != 5) return {"<no methods>"};
    std::vector<std::string> names;
    // The name is the first item of an entry, for plain and operator methods alike.
    for (const morvel::ir::IR& entry : decl.op().args[4].items()) names.push_back(entry.items().at(0).text());
    return names;
}

// The parameter count, self included, chooses between the two meanings of + and -: one parameter
// gives op_pos or op_neg, two give op_add or op_sub. In this table ~ takes one parameter and the
// remaining symbols take two.
TEST(StructDeclaration, OperatorMethodNames) {
    struct Case {
        // Pasted into the source as it stands, so it may hold blanks, line breaks or even a
        // comment between the words.
        std::string symbol;
        // The parameter list with its parentheses; the number of names in it is what counts.
        std::string params;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"+", "(self)", "op_pos"},         {"+", "(self, o)", "op_add"},     {"-", "(self)", "op_neg"},
        {"-", "(self, o)", "op_sub"},      {"*", "(self, o)", "op_mul"},     {"/", "(self, o)", "op_div"},
        {"//", "(self, o)", "op_floordiv"}, {"%", "(self, o)", "op_mod"},     {"**", "(self, o)", "op_pow"},
        {"==", "(self, o)", "op_eq"},      {"!=", "(self, o)", "op_ne"},     {"<", "(self, o)", "op_lt"},
        {"<=", "(self, o)", "op_le"},      {">", "(self, o)", "op_gt"},      {">=", "(self, o)", "op_ge"},
        {"&", "(self, o)", "op_band"},     {"|", "(self, o)", "op_bor"},     {"^", "(self, o)", "op_bxor"},
        {"<<", "(self, o)", "op_lshift"},  {">>", "(self, o)", "op_rshift"}, {"~", "(self)", "op_bnot"},
        {"in", "(self, o)", "op_in"},      {"not in", "(self, o)", "op_not_in"},
        // The variadic parameter counts as one.
        {"-", "(*args)", "op_neg"},        {"+", "(self, *rest)", "op_add"},
        // However the two words of "not in" are apart.
        {"not   in", "(self, o)", "op_not_in"}, {"not\tin", "(self, o)", "op_not_in"},
        {"not\n   in", "(self, o)", "op_not_in"}, {"not # between\n in", "(self, o)", "op_not_in"},
    };
    for (const Case& c : cases) {
        // For + and (self) this gives `struct S { op +(self) => { 1 } }`. The body is needed
        // because a method that is not abstract is refused without one.
        const std::string source = "struct S { op " + c.symbol + c.params + " => { 1 } }";
        // The expectation is a list of exactly one name, so an extra entry, an error text or a
        // marker fails too. The source is printed because many rows share this line.
        EXPECT_EQ(method_names(source), std::vector<std::string>{c.expected}) << source;
    }
    // The names stand beside the plain methods, in source order.
    EXPECT_EQ(method_names("struct V {\n  op ==(a, b) => { True }\n  norm(self) => { 0 }\n  op -(a) => { a }\n}"),
              (std::vector<std::string>{"op_eq", "norm", "op_neg"}));
}

// Calls the lookup directly with a symbol and a count, which also reaches inputs that could not
// stand as an operator in a declaration, such as an empty symbol.
TEST(StructDeclaration, OperatorSymbolsWithoutAMethod) {
    using morvel::frontend::operator_method_name;
    struct Case {
        std::string_view symbol;
        size_t params;
    };
    // The counts lie just outside what is accepted: + takes one or two parameters, so 0 and 3 are
    // tried, and ~ takes one, so 2 is tried. The texts close to `not in` show that both words are
    // needed, apart from each other and with nothing after them.
    const std::vector<Case> none_for = {
        {"+", 0}, {"+", 3}, {"-", 0}, {"*", 1}, {"~", 2}, {"in", 1}, {"not in", 1}, {"==", 1},
        // Operators that exist but cannot be overloaded, and texts that are no operator.
        {"not", 1}, {"is", 2}, {"and", 2}, {"or", 2}, {"", 0}, {"", 2}, {"not in in", 2}, {"notin", 2},
    };
    for (const Case& c : none_for)
        EXPECT_EQ(operator_method_name(c.symbol, c.params), std::nullopt) << c.symbol << " with " << c.params;
    // Blanks, tabs and line breaks are ignored around the words as well as between them, and the
    // name found is the same as for the plain spelling.
    EXPECT_EQ(operator_method_name(" not \t\r\n in ", 2), std::optional<std::string_view>("op_not_in"));
    EXPECT_EQ(operator_method_name("/", 2), std::optional<std::string_view>("op_div"));
}

TEST(StructDeclaration, Errors) {
    // The expected text is taken from converting the bad literal alone, so the rows check that the
    // message passes through the struct unchanged without repeating its wording here.
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    // Were the two messages equal, a row expecting one would also accept the other, so the test
    // stops here in that case.
    ASSERT_NE(bad, other_bad);
    // The part shared by all messages about a missing body. It starts with a blank because the
    // quoted method name is put directly before it.
    const std::string no_body = " has no body (add @abstract or => {...})";
    // The rows also fix the order of checks. Members are handled in source order and the first
    // error ends the conversion. Within a method the body is converted before the operator is
    // checked, so a bad number in the body of `op ~(a, b)` is reported instead of the wrong
    // parameter count. The operator's name is found before a missing body is noticed, which is why
    // that message says op_add. For init, abstract is tested before static.
    expect_declarations({
        {"a field without default after one with", "struct S { x = 1; y }",
         error_text("non-default field 'y' follows default field")},
        {"every field after a default needs one", "struct S { a; x = 1; y = 2; z }",
         error_text("non-default field 'z' follows default field")},
        {"an operator with too many operands", "struct S { op ~(self, o) => {} }",
         error_text("invalid operator '~' with 2 param(s)")},
        {"an operator without parameters", "struct S { op +() => {} }",
         error_text("invalid operator '+' with 0 param(s)")},
        {"a binary-only operator with one", "struct S { op *(self) => {} }",
         error_text("invalid operator '*' with 1 param(s)")},
        {"three parameters", "struct S { op in(a, b, c) => {} }", error_text("invalid operator 'in' with 3 param(s)")},
        {"the symbol is reported as written", "struct S { op not   in(self) => {} }",
         error_text("invalid operator 'not   in' with 1 param(s)")},
        {"an abstract init", "struct S { @abstract init(self) }", error_text("init cannot be abstract")},
        {"abstract wins over static for init", "struct S { @abstract @static init() }",
         error_text("init cannot be abstract")},
        {"a static init", "struct S { @static init() => {} }", error_text("init cannot be static")},
        {"a method without body", "struct S { run(self) }", error_text("method 'run'" + no_body)},
        {"a static method without body", "struct S { @static run() }", error_text("method 'run'" + no_body)},
        {"an operator method without body names its method", "struct S { op +(self, o) }",
         error_text("method 'op_add'" + no_body)},
        {"a static method taking self", "struct S { @static run(self) => {} }",
         error_text("@static method 'run' must not have 'self' parameter")},
        {"a static method taking self with a default", "struct S { @static run(self = 1) => {} }",
         error_text("@static method 'run' must not have 'self' parameter")},
        {"an abstract static method taking self", "struct S { @abstract @static run(self) }",
         error_text("@static method 'run' must not have 'self' parameter")},
        {"a failing default", "struct S { x = " + kBadNumber + " }", bad},
        {"a failing parameter default", "struct S { run(a = " + kBadNumber + ") => {} }", bad},
        {"a failing body", "struct S { run() => { " + kBadNumber + " } }", bad},
        {"the body of an abstract method is still converted", "struct S { @abstract run() => { " + kBadNumber + " } }",
         bad},
        // The first error in source order wins.
        {"a field before a method", "struct S { x = " + kOtherBadNumber + "\n run() }", other_bad},
        {"the ordering before a later method", "struct S { x = 1; y\n op ~(a, b) => {} }",
         error_text("non-default field 'y' follows default field")},
        {"an earlier method before a later one", "struct S { run()\n op ~(a, b) => {} }",
         error_text("method 'run'" + no_body)},
        {"a failing body before its operator check", "struct S { op ~(a, b) => { " + kBadNumber + " } }", bad},
    });
    // The grammar always names a struct; a node without a name is refused.
    EXPECT_EQ(statement_test::apply_converter(&morvel::frontend::convert_struct_stmt, "{ 1 }", "block"),
              error_text("struct_stmt: missing name"));
}

}  // namespace struct_declarations_test
