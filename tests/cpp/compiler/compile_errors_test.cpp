// Compile errors of both compilers with their exact texts: the engine's Python exception class and
// message, the standalone compiler's variant and message, side by side for the same IR.
#include "compiled_code.h"
#include "ir_builder.h"
#include "ir/unbuilt_constructs.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace compile_errors_test {

// prefix + i, built by appending (g++ 12 warns wrongly about "k" + std::to_string(i)).
std::string numbered(const char* prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
}

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CompileErrorKind;
using morvel::compiler::FailureClass;

// What the engine reports when it refuses a row. The message is a borrowed pointer, not a copy, so
// the text behind it has to live until check_errors returns; string literals do, and so does a
// std::string that the test keeps in scope.
struct Expected {
    FailureClass cls;
    const char* message;
};
// The standalone counterpart, with an error kind in place of a Python exception class. It is a
// separate type because the two compilers often disagree on class or wording for the same IR, so
// neither expectation can be derived from the other.
struct ExpectedStandalone {
    CompileErrorKind kind;
    const char* message;
};

// One IR and what each compiler makes of it. The two optionals are independent: a row may fail in
// both compilers, in one of them, or, with both empty, state that the IR is accepted everywhere.
// The IR is made by a function, so it is built only when the row runs, inside that row's trace.
struct ErrorRow {
    const char* name;
    std::function<IR()> make;
    std::optional<Expected> engine;                // nothing: the engine compiles it
    std::optional<ExpectedStandalone> standalone;  // nothing: the standalone compiler compiles it
};

// Builds the IR of each row once and gives the same object to both compilers, so any difference
// comes from the compilers and not from the input. Both compilers are new for each row, which
// keeps one row's failure from influencing the next. The ASSERT checks return from this function:
// a row that compiles against expectation ends the remaining rows of the call as well.
void check_errors(const std::vector<ErrorRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IR source = row.make();
        morvel::compiler::UnifiedCompiler engine;
        auto engine_result = engine.compile_module(source);
        if (row.engine) {
            // Must be an ASSERT, because the next checks read error(), which is only meaningful
            // once the result is known to be a failure.
            ASSERT_FALSE(engine_result.ok());
            // The classes are compared through their names, so a mismatch prints two readable
            // names instead of two enum values.
            EXPECT_EQ(morvel::compiler::failure_class_name(engine_result.error().cls),
                      morvel::compiler::failure_class_name(row.engine->cls));
            EXPECT_EQ(engine_result.error().message, row.engine->message);
        } else {
            EXPECT_TRUE(engine_result.ok()) << (engine_result.ok() ? "" : engine_result.error().message);
        }
        morvel::compiler::PureCompiler standalone;
        auto standalone_result = standalone.compile(source);
        // The standalone check is reached even when the engine's class or message was wrong, since
        // those are EXPECT checks; one run can then show the differences of both compilers for a
        // row.
        if (row.standalone) {
            ASSERT_FALSE(standalone_result.ok());
            EXPECT_EQ(morvel::compiler::compile_error_kind_name(standalone_result.error().kind),
                      morvel::compiler::compile_error_kind_name(row.standalone->kind));
            EXPECT_EQ(standalone_result.error().message, row.standalone->message);
        } else {
            EXPECT_TRUE(standalone_result.ok())
                << (standalone_result.ok() ? "" : morvel::compiler::compile_error_text(standalone_result.error()));
        }
    }
}

// The operand shapes matter here: none at all, one that is no sequence, and one sequence that is
// too short. For the last the engine indexes without counting first, so a list of one fails on its
// second item as "index 1 out of range (len 1)" and an empty tuple on its first as index 0, both
// as IndexError. The standalone compiler keeps to its ValueError texts for these.
TEST(CompileErrors, OperandsOfOperators) {
    check_errors({
        {"and without operands", [] { return op(IROpCode::And); },
         Expected{FailureClass::ValueError, "And requires 2 operands"},
         ExpectedStandalone{CompileErrorKind::ValueError, "requires 2 operands"}},
        {"or with one operand that is no list", [] { return op(IROpCode::Or, num(1)); },
         Expected{FailureClass::ValueError, "Or requires 2 operands"},
         ExpectedStandalone{CompileErrorKind::ValueError, "requires 2 operands"}},
        {"and over a list of one", [] { return op(IROpCode::And, list(num(1))); },
         Expected{FailureClass::IndexError, "index 1 out of range (len 1)"},
         ExpectedStandalone{CompileErrorKind::ValueError, "requires 2 operands"}},
        {"null coalescing without operands", [] { return op(IROpCode::NullCoalesce); },
         Expected{FailureClass::ValueError, "NullCoalesce requires 2 operands"},
         ExpectedStandalone{CompileErrorKind::ValueError, "requires 2 operands"}},
        {"binary without operands", [] { return op(IROpCode::Add); },
         Expected{FailureClass::ValueError, "Binary op requires 2 args"},
         ExpectedStandalone{CompileErrorKind::ValueError, "Binary op requires 2 args"}},
        {"binary with one operand that is no list", [] { return op(IROpCode::Mul, num(1)); },
         Expected{FailureClass::ValueError, "Invalid binary args"},
         ExpectedStandalone{CompileErrorKind::ValueError, "Invalid binary args"}},
        {"binary over an empty tuple", [] { return op(IROpCode::Sub, tuple()); },
         Expected{FailureClass::IndexError, "index 0 out of range (len 0)"},
         ExpectedStandalone{CompileErrorKind::ValueError, "Invalid binary args"}},
        {"unary without operand", [] { return op(IROpCode::Neg); },
         Expected{FailureClass::ValueError, "Unary op requires 1 arg"},
         ExpectedStandalone{CompileErrorKind::ValueError, "Unary op requires 1 arg"}},
        {"broadcast with three operands", [] { return op(IROpCode::Broadcast, num(1), num(2), num(3)); },
         Expected{FailureClass::TypeError, "Broadcast requires 4 arguments: target, operator, operand, is_filter"},
         ExpectedStandalone{CompileErrorKind::TypeError, "Broadcast requires 4 arguments"}},
    });
}

// Operand counts are the one area where both compilers must agree word for word, so each text is
// written once and expected from both.
TEST(CompileErrors, ConstructArity) {
    // Turns one text into both expectations. The class is SyntaxError on either side, so a
    // construct whose compilers differ in class or wording cannot be added to this table and needs
    // a full ErrorRow.
    auto arity = [](const char* text) {
        return std::pair{Expected{FailureClass::SyntaxError, text}, ExpectedStandalone{CompileErrorKind::SyntaxError, text}};
    };
    // Each entry passes exactly one operand fewer than the construct's minimum, the closest count
    // that must still be refused. For example, setattr needs 3 and gets the object and the name,
    // so the text ends in "got 2"; if and call need only 1 and get none.
    std::vector<std::pair<std::function<IR()>, const char*>> cases = {
        {[] { return op(IROpCode::GetAttr, ref("o")); }, "getattr requires 2 args, got 1"},
        {[] { return op(IROpCode::SetAttr, ref("o"), str("a")); }, "setattr requires 3 args, got 2"},
        {[] { return op(IROpCode::GetItem, ref("o")); }, "getitem requires 2 args, got 1"},
        {[] { return op(IROpCode::SetItem, ref("o"), num(1)); }, "setitem requires 3 args, got 2"},
        {[] { return op(IROpCode::OpIf); }, "if requires 1 args, got 0"},
        {[] { return op(IROpCode::OpWhile, ref("c")); }, "while requires 2 args, got 1"},
        {[] { return op(IROpCode::OpFor, id("i"), ref("xs")); }, "for requires 3 args, got 2"},
        {[] { return op(IROpCode::FnDef, id("f"), list()); }, "fn_def requires 3 args, got 2"},
        {[] { return op(IROpCode::OpLambda, list()); }, "lambda requires 2 args, got 1"},
        {[] { return op(IROpCode::OpTry, num(1), list()); }, "try requires 3 args, got 2"},
        {[] { return op(IROpCode::Call); }, "call requires 1 args, got 0"},
    };
    std::vector<ErrorRow> rows;
    for (auto& [make, text] : cases) {
        auto [engine, standalone] = arity(text);
        // The expected text doubles as the row's name in the trace. Keeping the bare pointer is
        // fine because the texts are string literals, which outlive both vectors.
        rows.push_back({text, make, engine, standalone});
    }
    check_errors(rows);
}

// The engine's message repeats the class name as a prefix although the class is already
// SyntaxError, while the standalone message is bare. The last row fixes the scope rule: a function
// body starts with no enclosing loop, so a while around the definition does not make a break
// inside the function legal.
TEST(CompileErrors, LoopExits) {
    check_errors({
        {"break outside a loop", [] { return program(brk()); },
         Expected{FailureClass::SyntaxError, "SyntaxError: 'break' outside loop"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "'break' outside loop"}},
        {"continue outside a loop", [] { return if_only(ref("c"), cont()); },
         Expected{FailureClass::SyntaxError, "SyntaxError: 'continue' outside loop"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "'continue' outside loop"}},
        {"a function body inside a loop is outside it", [] { return while_loop(ref("c"), fn_def("f", list(), brk())); },
         Expected{FailureClass::SyntaxError, "SyntaxError: 'break' outside loop"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "'break' outside loop"}},
    });
}

// The engine reads nested operands by position and reports whatever the access gives, while the
// standalone compiler checks the shape first or tolerates it. An f-string part of two items shows
// the gap: the engine reads index 2 for the spec and fails with "len 2", the standalone compiler
// treats the spec as optional and compiles. The reverse happens for a dict entry written as an Op,
// which the engine can index like a pair but the standalone compiler refuses.
TEST(CompileErrors, ReadingOperands) {
    check_errors({
        {"attribute name that is no text", [] { return op(IROpCode::GetAttr, ref("o"), num(1)); },
         Expected{FailureClass::TypeError, "expected string"},
         ExpectedStandalone{CompileErrorKind::TypeError, "expected string"}},
        {"format spec that is no text", [] { return op(IROpCode::Fstring, tuple(ref("x"), num(0), num(5))); },
         Expected{FailureClass::TypeError, "expected string"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "f-string format spec must be a string literal"}},
        {"f-string pair: the engine needs the spec item", [] { return op(IROpCode::Fstring, tuple(ref("x"), num(0))); },
         Expected{FailureClass::IndexError, "index 2 out of range (len 2)"}, std::nullopt},
        {"f-string single", [] { return op(IROpCode::Fstring, tuple(ref("x"))); },
         Expected{FailureClass::IndexError, "index 1 out of range (len 1)"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "fstring requires 2 args, got 1"}},
        {"dict entry that is no pair", [] { return op(IROpCode::DictLiteral, num(1)); },
         Expected{FailureClass::TypeError, "node is not indexable"},
         ExpectedStandalone{CompileErrorKind::TypeError, "dict entry must be pair"}},
        {"dict entry of one item", [] { return op(IROpCode::DictLiteral, list(num(1))); },
         Expected{FailureClass::IndexError, "index 1 out of range (len 1)"},
         ExpectedStandalone{CompileErrorKind::TypeError, "dict entry must have 2 elements"}},
        {"dict entry as an Op: the engine indexes it",
         [] { return op(IROpCode::DictLiteral, op(IROpCode::ListLiteral, str("k"), num(1))); },
         std::nullopt, ExpectedStandalone{CompileErrorKind::TypeError, "dict entry must be pair"}},
        {"exception type that is no name: skipped standalone",
         [] { return try_stmt(num(1), list(handler(list(num(5)), none(), num(0))), none()); },
         Expected{FailureClass::TypeError, "expected string"}, std::nullopt},
    });
}

// A bad assignment target is a RuntimeError in the engine and a SyntaxError in the standalone
// compiler, yet a bad for target has the same class and text in both. For parameters, the rule is
// that defaults come last with a starred parameter exempt: (a=1, b) is refused and (a=1, *rest)
// compiles. A default must also be a literal, since a name such as b is not accepted as one.
TEST(CompileErrors, TargetsAndDefaults) {
    check_errors({
        {"destructuring target with a number",
         [] { return op(IROpCode::SetLocals, tuple(id("a"), star("b"), num(1)), ref("t")); },
         Expected{FailureClass::RuntimeError, "Unsupported complex assignment pattern in VM compiler"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "Unsupported complex assignment pattern"}},
        {"destructuring target with a list",
         [] { return op(IROpCode::SetLocals, tuple(id("a"), list(id("b"))), ref("t")); },
         Expected{FailureClass::RuntimeError, "Unsupported complex assignment pattern in VM compiler"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "Unsupported complex assignment pattern"}},
        {"two stars in one tuple",
         [] { return op(IROpCode::SetLocals, tuple(star("a"), star("b")), ref("t")); },
         Expected{FailureClass::RuntimeError, "Unsupported complex assignment pattern in VM compiler"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "Unsupported complex assignment pattern"}},
        {"for target that is a number", [] { return for_loop(num(1), ref("xs"), num(0)); },
         Expected{FailureClass::SyntaxError, "Unsupported for-loop target"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "Unsupported for-loop target"}},
        {"for tuple target with a call", [] { return for_loop(tuple(id("a"), call(ref("f"))), ref("xs"), num(0)); },
         Expected{FailureClass::SyntaxError, "Unsupported for-loop target"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "Unsupported for-loop target"}},
        {"default that is an expression", [] { return fn_def("f", list(tuple(id("a"), ref("b"))), num(0)); },
         Expected{FailureClass::SyntaxError, "default parameter value must be a literal"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "default parameter value must be a literal"}},
        {"a parameter without default after one with a default",
         [] { return fn_def("f", list(tuple(id("a"), num(1)), id("b")), num(0)); },
         Expected{FailureClass::SyntaxError, "parameter without a default follows parameter with a default"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "parameter without a default follows parameter with a default"}},
        {"a variadic parameter after one with a default",
         [] { return fn_def("f", list(tuple(id("a"), num(1)), star("rest")), num(0)); }, std::nullopt, std::nullopt},
        {"decimal default: the engine keeps it, standalone hands over",
         [] { return fn_def("f", list(tuple(id("a"), decimal("0.5"))), num(0)); }, std::nullopt,
         ExpectedStandalone{CompileErrorKind::UnsupportedLiteral, "Decimal literals not supported in standalone mode: 0.5"}},
    });
}

// The engine passes on the number parser's reason, while the standalone compiler quotes the
// literal as it would be written in source, so the text 1x is reported as 1xj. A decimal literal
// is an error only for the standalone compiler, with a kind of its own that compile_program
// answers by turning to the engine. An opcode that neither can compile is named in the message
// together with the compiler that refused it.
TEST(CompileErrors, LiteralsAndOpcodes) {
    check_errors({
        {"imaginary that does not parse", [] { return imaginary("1x"); },
         Expected{FailureClass::ValueError, "invalid imaginary: invalid float literal"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "invalid imaginary literal: 1xj"}},
        {"empty imaginary", [] { return imaginary(""); },
         Expected{FailureClass::ValueError, "invalid imaginary: cannot parse float from empty string"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "invalid imaginary literal: j"}},
        {"decimal literal", [] { return program(num(1), decimal("1.5")); }, std::nullopt,
         ExpectedStandalone{CompileErrorKind::UnsupportedLiteral, "Decimal literals not supported in standalone mode: 1.5"}},
        {"PushPeek", [] { return program(num(1), op(IROpCode::PushPeek)); },
         Expected{FailureClass::NotImplementedError, "UnifiedCompiler: cannot compile IR opcode: PushPeek"},
         ExpectedStandalone{CompileErrorKind::NotImplemented, "PureCompiler: cannot compile IR opcode: PushPeek"}},
    });
}

// Every operation of a construct that cannot run yet is refused by name wherever it stands, and
// never by an operand check: its operands are never read.
TEST(CompileErrors, ConstructsNotBuiltYetAreRefusedByName) {
    // Without this the loop below would have nothing to run and the test would pass without
    // checking anything; the skip makes that visible in the results.
    if (morvel::ir::unbuilt_constructs().empty()) GTEST_SKIP() << "every construct is built";
    for (const morvel::ir::UnbuiltConstruct& construct : morvel::ir::unbuilt_constructs()) {
        // The placements are built around an opcode, so a construct that has none cannot be
        // expressed as an operation here and is passed over.
        if (!construct.opcode) continue;
        // Copied into a local so that the lambdas below can capture the opcode by value.
        const IROpCode code = *construct.opcode;
        // This string has to stay alive and unchanged until check_errors returns, because every
        // row below stores only its c_str() pointer.
        std::string text("'");
        text += construct.name;
        text += "' is not supported yet";
        SCOPED_TRACE(text);
        // The operand lists differ on purpose: none, two, and three. If a compiler counted or read
        // operands before refusing the construct, the row without operands would give an arity
        // error instead of the expected text. The other rows move the operation behind an ordinary
        // call, into a function body and into a lambda inside a loop, so a refusal made only at
        // the top level would be noticed.
        const std::vector<std::function<IR()>> placements = {
            [code] { return op(code, ref("x"), list()); },
            [code] { return op(code); },
            [code] { return program(call(ref("print"), str("before")), op(code, ref("x"), list())); },
            [code] { return program(fn_def("f", list(), block(num(1), op(code, ref("x"), list())))); },
            [code] { return while_loop(ref("c"), lambda(list(), op(code, num(1), num(2), num(3)))); },
        };
        std::vector<ErrorRow> rows;
        for (const auto& place : placements) {
            // Both compilers must give the identical text here, without the compiler's name in
            // front, unlike the message for an opcode such as PushPeek that they merely cannot
            // compile.
            rows.push_back({construct.name.data(), place, Expected{FailureClass::NotImplementedError, text.c_str()},
                            ExpectedStandalone{CompileErrorKind::NotImplemented, text.c_str()}});
        }
        check_errors(rows);
    }
}

// Definitions are read more loosely by the standalone compiler: malformed union and method entries
// compile there, while the engine fails on the first item it cannot read. Errors from nested code,
// such as a default or a method body, come out unchanged in both, with no mention of the
// definition around them. For patterns the engine has one fixed text, and the standalone compiler
// adds a printed form of the pattern.
TEST(CompileErrors, TypeDefinitionsAndMatch) {
    // The cases operand is passed through unchecked, so a row can also supply something that is no
    // sequence.
    auto match = [](IR subject, IR cases) { return op(IROpCode::OpMatch, std::move(subject), std::move(cases)); };
    // Wraps a pattern into a sequence holding a single, otherwise valid case of three items. A
    // failure in a row using it can then come only from the pattern.
    auto one_case = [](IR pattern) { return tuple(tuple(std::move(pattern), none(), num(1))); };
    check_errors({
        {"struct without fields", [] { return op(IROpCode::OpStruct, str("P")); },
         Expected{FailureClass::SyntaxError, "struct requires 2 args, got 1"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "struct requires 2 args, got 1"}},
        {"trait of two operands", [] { return op(IROpCode::TraitDef, str("T"), list()); },
         Expected{FailureClass::SyntaxError, "trait requires 3 args, got 2"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "trait requires 3 args, got 2"}},
        {"enum without variants", [] { return op(IROpCode::EnumDef, str("E")); },
         Expected{FailureClass::SyntaxError, "enum requires 2 args, got 1"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "enum requires 2 args, got 1"}},
        {"union of two operands: the standalone compiler reads what is there",
         [] { return op(IROpCode::UnionDef, str("U"), list()); },
         Expected{FailureClass::ValueError, "UnionDef: expected (name, type_params, variants)"}, std::nullopt},
        {"a union variant written as a bare name",
         [] { return op(IROpCode::UnionDef, str("U"), list(), list(str("A"))); },
         Expected{FailureClass::ValueError, "UnionDef: variant must be (name, fields)"}, std::nullopt},
        {"a method entry that is no entry",
         [] { return op(IROpCode::OpStruct, str("S"), tuple(), list(), none(), list(num(1))); },
         Expected{FailureClass::TypeError, "node is not indexable"}, std::nullopt},
        {"a method entry of one item",
         [] { return op(IROpCode::OpStruct, str("S"), tuple(), list(), none(), list(tuple(str("m")))); },
         Expected{FailureClass::IndexError, "index 1 out of range (len 1)"}, std::nullopt},
        {"a method whose function is no (parameters, body) pair",
         [] { return op(IROpCode::OpStruct, str("S"), tuple(), list(), none(), list(tuple(str("m"), num(2)))); },
         Expected{FailureClass::TypeError, "node is not indexable"}, std::nullopt},
        {"a failing default fails the definition",
         [] { return op(IROpCode::OpStruct, str("S"), tuple(tuple(str("x"), boolean(true), op(IROpCode::Neg)))); },
         Expected{FailureClass::ValueError, "Unary op requires 1 arg"},
         ExpectedStandalone{CompileErrorKind::ValueError, "Unary op requires 1 arg"}},
        {"a failing method body fails the definition",
         [] {
             // The operation without operands sits in the lambda's body, so the error appears only
             // if the compiler really compiles the methods of the definition and does not just
             // store them.
             return op(IROpCode::TraitDef, str("T"), list(), tuple(),
                       list(tuple(str("m"), lambda(list(), op(IROpCode::Add)), boolean(false))));
         },
         Expected{FailureClass::ValueError, "Binary op requires 2 args"},
         ExpectedStandalone{CompileErrorKind::ValueError, "Binary op requires 2 args"}},
        {"match without cases", [] { return op(IROpCode::OpMatch, ref("v")); },
         Expected{FailureClass::SyntaxError, "match requires 2 args, got 1"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "match requires 2 args, got 1"}},
        {"match cases that are no sequence", [match] { return match(ref("v"), num(1)); }, std::nullopt,
         ExpectedStandalone{CompileErrorKind::TypeError, "match cases must be a sequence"}},
        {"an Int node as a pattern", [match, one_case] { return match(ref("v"), one_case(num(4))); },
         Expected{FailureClass::RuntimeError, "unsupported match pattern"},
         ExpectedStandalone{CompileErrorKind::NotImplemented, "unsupported match pattern: Int(4)"}},
        {"a literal pattern whose value is no constant",
         [match, one_case] { return match(ref("v"), one_case(IR::make_pattern_literal(ref("k")))); },
         Expected{FailureClass::RuntimeError, "unsupported match pattern"},
         ExpectedStandalone{CompileErrorKind::NotImplemented,
                            "unsupported match pattern: PatternLiteral(Ref(\"k\", -1, -1))"}},
        {"an unsupported sub-pattern names the case's whole pattern",
         [match, one_case] {
             // The wildcard is a valid alternative and only the plain Int node beside it is not.
             // The expected text still prints the complete PatternOr, so a maintainer must carry
             // the case's outermost pattern down to where the refusal is raised.
             return match(ref("v"), one_case(IR::make_pattern_or(morvel::ir::node_list(IR::pattern_wildcard(), num(1)))));
         },
         Expected{FailureClass::RuntimeError, "unsupported match pattern"},
         ExpectedStandalone{CompileErrorKind::NotImplemented, "unsupported match pattern: PatternOr([PatternWildcard, Int(1)])"}},
        {"two stars in one tuple pattern",
         [match, one_case] {
             // In a pattern, a starred name is written as a tuple of "*" and the name. Two of them
             // are refused for the same reason as in an assignment: with a and b both open-ended
             // there is no single way to divide the items between them.
             return match(ref("v"), one_case(IR::make_pattern_tuple(morvel::ir::node_list(
                                        tuple(str("*"), str("a")), tuple(str("*"), str("b"))))));
         },
         Expected{FailureClass::RuntimeError, "unsupported match pattern"},
         ExpectedStandalone{CompileErrorKind::NotImplemented,
                            "unsupported match pattern: PatternTuple([Tuple([String(\"*\"), String(\"a\")]), "
                            "Tuple([String(\"*\"), String(\"b\")])])"}},
        {"a pattern nested deeper than the matcher goes",
         [match, one_case] {
             // The innermost pattern is a valid one, so the depth is the only thing left to
             // refuse.
             IR pattern = IR::pattern_wildcard();
             // Every round moves the pattern so far into a new PatternOr with that one
             // alternative, which adds depth without width. After 256 rounds the wildcard lies
             // under 256 PatternOr nodes. The compilers have to answer with an ordinary error here
             // and not by running out of stack.
             for (int i = 0; i < 256; ++i) pattern = IR::make_pattern_or(morvel::ir::node_list(std::move(pattern)));
             return match(ref("v"), one_case(std::move(pattern)));
         },
         Expected{FailureClass::SyntaxError, "match pattern nested too deeply"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "match pattern nested too deeply"}},
        {"a decimal literal pattern falls back to the engine, where it is a constant",
         [match, one_case] { return match(ref("v"), one_case(IR::make_pattern_literal(decimal("1.5")))); }, std::nullopt,
         ExpectedStandalone{CompileErrorKind::UnsupportedLiteral, "Decimal literals not supported in standalone mode: 1.5"}},
    });
}

// The first two rows use 256, one more than the 255 that an unsigned byte can hold. A count that
// were cut to eight bits would become 0 and give wrong code without a message, so both compilers
// must refuse it instead.
TEST(CompileErrors, InstructionFieldLimits) {
    check_errors({
        {"256 keyword arguments",
         [] {
             // The call node is filled in directly because the keyword names are generated in a
             // loop.
             morvel::ir::CallNode node;
             node.func = ref("f");
             // The names k0 to k255 are all different, so the node really carries 256 keyword
             // arguments and the limit is not missed through repeated keys.
             for (int i = 0; i < 256; ++i) node.kwargs.insert(numbered("k", i), num(i));
             return IR::make_call(std::move(node));
         },
         Expected{FailureClass::SyntaxError, "too many arguments in one call"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "too many arguments in one call"}},
        {"256 names before a star",
         [] {
             std::vector<IR> items;
             // The names n0 to n255 all stand before the star, which puts the full count of 256 on
             // one side of it. The tuple has 257 items in total, but the message is about the
             // targets around the star.
             for (int i = 0; i < 256; ++i) items.push_back(id(numbered("n", i)));
             items.push_back(star("rest"));
             return for_loop(IR::make_tuple(std::move(items)), ref("xs"), num(0));
         },
         Expected{FailureClass::SyntaxError, "too many targets around a starred target"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "too many targets around a starred target"}},
        {"finally parts nested in finally parts multiply their copies",
         [] {
             // Starts with the innermost finally part and wraps outwards, so each try statement
             // becomes the finally part of the next one.
             IR node = num(0);
             // The IR stays tiny, with 24 nested statements, but the code does not: if each level
             // emitted its finally part just twice, the innermost one would appear 2^24 =
             // 16,777,216 times. The size therefore has to be limited while generating code, as it
             // cannot be judged from the size of the input.
             for (int i = 0; i < 24; ++i) node = try_stmt(num(1), list(), std::move(node));
             return node;
         },
         Expected{FailureClass::SyntaxError, "code object too large"},
         ExpectedStandalone{CompileErrorKind::SyntaxError, "code object too large"}},
    });
}

// When Python itself raises during compilation, the failure carries the exception object as well
// as a text, so a caller can raise the original again instead of a copy made from its message.
TEST(CompileErrors, APythonFailureKeepsTheExceptionItself) {
    morvel::compiler::UnifiedCompiler engine;
    // The IR node accepts any text, and 1.2.3 is found to be no number only when the engine has
    // Python's decimal module convert it, which raises InvalidOperation.
    auto result = engine.compile_module(program(num(1), decimal("1.2.3")));
    ASSERT_FALSE(result.ok());
    const auto& failure = result.error();
    EXPECT_EQ(failure.cls, FailureClass::PythonException);
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix. The rest of the message comes from Python and is left open.
    EXPECT_EQ(failure.message.rfind("InvalidOperation: ", 0), 0u) << failure.message;
    ASSERT_FALSE(failure.exception.empty());
    // The test receives a reference of its own here and has to release it at the end.
    auto object = failure.exception.object();
    ASSERT_TRUE(object.ok());
    PyObject* decimal = PyImport_ImportModule("decimal");
    ASSERT_NE(decimal, nullptr);
    PyObject* invalid_operation = PyObject_GetAttrString(decimal, "InvalidOperation");
    // The call returns 1 for a match, 0 for none and -1 for an error, so the comparison with 1
    // does not mistake an error for a match.
    EXPECT_EQ(PyObject_IsInstance(*object, invalid_operation), 1);
    Py_XDECREF(invalid_operation);
    Py_DECREF(decimal);
    Py_DECREF(*object);
    // The exception now lives in the failure alone. If it also stayed set in the interpreter, a
    // later and unrelated Python call would appear to have failed.
    EXPECT_FALSE(PyErr_Occurred());
}

// One compiler object is used twice, since its working state would otherwise have to be reset by
// the caller after an error. The failing program stops at an Add without operands, deep enough
// that the loop, the finally part and the name f for the lambda are all still open at that moment.
TEST(CompileErrors, AFailedCompilationLeavesNothingForTheNext) {
    morvel::compiler::UnifiedCompiler compiler;
    // Fails inside a try with a finally part, inside a loop, after a lambda name was pending.
    auto failed = compiler.compile_module(
        while_loop(ref("c"), try_stmt(assign("f", lambda(list(), op(IROpCode::Add))), list(), num(9))));
    ASSERT_FALSE(failed.ok());
    // The second program is chosen to expose leftovers: a return would have to run a finally part
    // that is still open, and a lambda would pick up a name that is still pending.
    auto next = compiler.compile_module(program(ret(num(1)), lambda(list(), num(2))));
    ASSERT_TRUE(next.ok());
    // Exactly the return and nothing of the earlier finally part. The lambda after the return is
    // not in the listing, although its code object is still in the constants at index 1, where the
    // last check finds it.
    EXPECT_EQ(listing(*next), "LoadConst 0; Return");
    EXPECT_EQ(listing(*next), listing(compile_engine(program(ret(num(1)), lambda(list(), num(2))))));
    // A leftover name from the failed assignment would make this "f".
    EXPECT_EQ(nested_code(*next, 1)->name(), "<lambda>");
}

}  // namespace compile_errors_test
