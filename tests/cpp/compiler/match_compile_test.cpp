// match compiled by both compilers: the case layout (test, guard in a block, body, MatchFail),
// capture slots entered before anything else, every pattern kind as a compiled record, module
// captures kept in the scope, a match whose value is used, and Python pattern objects read as
// the native patterns they stand for.
#include "compiled_code.h"
#include "compiler/python_input.h"
#include "ir_builder.h"
#include "python_objects.h"

#include <gtest/gtest.h>

#include <functional>

namespace match_compile_test {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;
using morvel::compiler::CompiledPattern;
using morvel::compiler::PatternKind;
namespace py = morvel::py;

// Compiles match expressions and compares the outcome as text: the instruction listing, the
// pattern records and the local names in slot order. Native IR goes through both compilers, which
// must produce the same text; Python pattern objects go through compile_python_object and must end
// in the same kind of records, or fail with a given class and message. Most sources are the body
// of a function f(v), so v holds slot 0 and captures count from 1. The module-level tests show the
// extra scope stores and captures that start at slot 0.
template <class... N>
IR match(IR subject, N&&... cases) {
    return op(IROpCode::OpMatch, std::move(subject), IR::make_tuple(morvel::ir::node_list(std::forward<N>(cases)...)));
}
IR when(IR pattern, IR body) { return tuple(std::move(pattern), none(), std::move(body)); }
IR when_if(IR pattern, IR guard, IR body) { return tuple(std::move(pattern), std::move(guard), std::move(body)); }
IR pvar(std::string name) { return IR::make_pattern_var(std::move(name)); }
IR plit(IR value) { return IR::make_pattern_literal(std::move(value)); }
IR pany() { return IR::pattern_wildcard(); }
IR pstruct(std::string name, std::optional<std::string> variant, std::vector<std::string> fields) {
    return IR::make_pattern_struct(morvel::ir::PatternStructNode{std::move(name), std::move(variant), std::move(fields)});
}
template <class... N>
IR ptuple(N&&... items) { return IR::make_pattern_tuple(morvel::ir::node_list(std::forward<N>(items)...)); }
template <class... N>
IR por(N&&... items) { return IR::make_pattern_or(morvel::ir::node_list(std::forward<N>(items)...)); }
IR pstar(std::string name) { return tuple(str("*"), str(std::move(name))); }

// A record as text: _ wildcard, =c literal, $n variable, *n star (*- discarding), (a, b)
// tuple, a | b alternatives, Name.Variant{field:slot} struct, E::V enum.
std::string pattern_text(const CompiledPattern& p) {
    // Renders the nested patterns by calling pattern_text again for each child, so patterns of any
    // depth come out as one text.
    auto children = [&](const char* separator) {
        std::string text;
        for (size_t i = 0; i < p.children.size(); ++i) {
            if (i > 0) text += separator;
            text += pattern_text(p.children[i]);
        }
        return text;
    };
    switch (p.kind) {
    case PatternKind::Wildcard: return "_";
    case PatternKind::Literal: return "=" + constant_text(p.literal.get());
    case PatternKind::Variable: return "$" + std::to_string(p.slot);
    // A star that captures nothing carries kDiscardSlot in place of a real slot. So ("*", "t")
    // with t in slot 3 reads *3, while ("*", "_") reads *-.
    case PatternKind::Star: return p.slot == morvel::compiler::kDiscardSlot ? "*-" : "*" + std::to_string(p.slot);
    case PatternKind::Alternatives: return "(" + children(" | ") + ")";
    case PatternKind::Tuple: return "(" + children(", ") + ")";
    case PatternKind::Struct: {
        // The variant appears only when there is one: P with fields b and _ in slots 3 and 6 gives
        // P{b:3,_:6}, and Shape with variant Circle gives Shape.Circle{r:7}.
        std::string text = p.name + (p.variant ? "." + *p.variant : "") + "{";
        for (size_t i = 0; i < p.fields.size(); ++i) {
            if (i > 0) text += ",";
            text += p.fields[i].first + ":" + std::to_string(p.fields[i].second);
        }
        return text + "}";
    }
    case PatternKind::Enum: return p.name + "::" + p.variant.value_or("?");
    }
    // Each case above returns, so this is reached only by a kind outside the listed ones.
    return "?";
}

std::string patterns_text(const CodeRef& code) {
    std::string text;
    if (!code) return "<none>";
    for (const auto& p : code->patterns()) {
        if (!text.empty()) text += "; ";
        text += pattern_text(p);
    }
    return text;
}

// The position of a name is its slot number: in "v x", v is slot 0 and x is slot 1, which is how
// the numbers in listings and pattern records are to be read.
std::string varnames_text(const CodeRef& code) {
    std::string text;
    if (!code) return "<none>";
    for (const auto& name : code->varnames()) {
        if (!text.empty()) text += " ";
        text += name;
    }
    return text;
}

// The code of function f in a module that defines only it.
CodeRef function_f(const CodeRef& module) { return module ? nested_code(module, 0) : CodeRef(); }

// One match and the three texts expected for it. The IR is made by a function, so a row builds its
// tree when it is checked.
struct Row {
    const char* name;
    std::function<IR()> make;
    const char* code;
    const char* patterns;
    const char* varnames;
};

// Rows compiled as the body of fn f(v), so no module mirroring takes part.
void check_function_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The parameter v takes slot 0 before the match is compiled, which is why the first
        // capture in the rows is $1.
        IR source = fn_def("f", list(id("v")), row.make());
        for (const CodeRef& module : {compile_engine(source), compile_standalone(source)}) {
            CodeRef f = function_f(module);
            ASSERT_TRUE(f);
            EXPECT_EQ(listing(f), row.code);
            EXPECT_EQ(patterns_text(f), row.patterns);
            EXPECT_EQ(varnames_text(f), row.varnames);
            // Verification is run on the whole module, while the texts above describe only f.
            EXPECT_EQ(verification_failure(module), "");
            EXPECT_TRUE(f->max_stack_depth().has_value()) << listing(f);
        }
    }
}

// Jump operands are instruction indices counted from 0. In the first row a failed match jumps to
// 9, where one PopTop drops the None result and the next drops the subject before MatchFail. A
// match that fits leaves its body's value on the stack and jumps to 12, the Return. Adding or
// removing an instruction shifts the later targets too, so listings must be recounted as a whole.
TEST(MatchCompile, CaseLayouts) {
    check_function_rows({
        {"one variable case without guard",
         [] { return match(ref("v"), when(pvar("x"), ref("x"))); },
         "LoadLocal 0; DupTop; MatchPatternVM 0; DupTop; JumpIfNone 9; BindMatch; PopTop; LoadLocal 1; Jump 12; "
         "PopTop; PopTop; MatchFail 0; Return",
         "$1", "v x"},
        {"a guard sees the captures inside a block and falls through to the next case",
         [] {
             // BindMatch appears twice for the guarded case: at 7 inside the block, for the guard,
             // and at 13 after PopBlock, for the body. A false guard goes to 17, drops the match
             // result and jumps to 20, passing over the PopTop at 19 that serves the None road;
             // running both would also pop the subject the next case needs.
             return match(ref("v"), when_if(pvar("n"), op(IROpCode::Gt, ref("n"), num(0)), str("pos")),
                                     when(pany(), str("other")));
         },
         "LoadLocal 0; DupTop; MatchPatternVM 0; DupTop; JumpIfNone 19; DupTop; PushBlock 0; BindMatch; LoadLocal 1; "
         "LoadConst 0; Gt; PopBlock 0; JumpIfFalse 17; BindMatch; PopTop; LoadConst 1; Jump 31; PopTop; Jump 20; PopTop; "
         "DupTop; MatchPatternVM 1; DupTop; JumpIfNone 28; BindMatch; PopTop; LoadConst 2; Jump 31; PopTop; PopTop; "
         "MatchFail 3; Return",
         "$1; _", "v n"},
        // MatchFail never goes on, so the Return after it is unreachable and removed.
        {"no usable case: subject, PopTop, MatchFail",
         [] { return op(IROpCode::OpMatch, ref("v"), tuple(tuple(pany(), none()), num(3))); },
         "LoadLocal 0; PopTop; MatchFail 0", "", "v"},
        {"capture slots come before the locals the subject and the bodies make",
         [] {
             // The captures a, rest and b take slots 1 to 3, although b belongs to the second case
             // and the subject's own assignment to s runs first. Then s gets 4 and t gets 5. A
             // struct field named "_" still gets a slot, but a late one, 6, unlike the variable
             // pattern "_", which becomes a wildcard.
             return match(op(IROpCode::SetLocals, tuple(id("s")), num(1)),
                          when(ptuple(pvar("a"), pstar("rest")), block(assign("t", ref("a")), ref("rest"))),
                          when(pstruct("P", std::nullopt, {"b", "_"}), ref("b")));
         },
         "LoadConst 0; DupTop; StoreLocal 4; DupTop; MatchPatternVM 0; DupTop; JumpIfNone 15; BindMatch; PopTop; "
         "LoadLocal 1; DupTop; StoreLocal 5; PopTop; LoadLocal 2; Jump 27; PopTop; DupTop; MatchPatternVM 1; DupTop; "
         "JumpIfNone 24; BindMatch; PopTop; LoadLocal 3; Jump 27; PopTop; PopTop; MatchFail 1; Return",
         "($1, *2); P{b:3,_:6}", "v a rest b s t _"},
    });
}

// Every kind of pattern as its record; "_" and an empty or "_" star capture nothing.
TEST(MatchCompile, EveryPatternKindBecomesItsRecord) {
    // The bodies are numbers that bind nothing, so every slot after v comes from a pattern. The
    // name h appears in two cases and shares slot 2, and the negated numbers arrive as finished
    // constants, =-1 and =-2.5, not as operations.
    IR source = fn_def(
        "f", list(id("v")),
        match(ref("v"),
              when(pany(), num(0)), when(pvar("_"), num(1)), when(plit(num(5)), num(2)),
               when(plit(op(IROpCode::Neg, num(1))), num(3)), when(plit(op(IROpCode::Neg, real(2.5))), num(4)),
               when(plit(str("s")), num(5)), when(plit(none()), num(6)), when(plit(boolean(true)), num(7)),
               when(por(plit(num(1)), plit(num(2)), pvar("o")), num(8)),
               when(ptuple(pvar("h"), pstar("t"), pvar("z")), num(9)), when(ptuple(pstar("_"), pany()), num(10)),
               when(ptuple(pstar(""), ptuple(pvar("h"), pany())), num(11)),
               when(pstruct("Point", std::nullopt, {"x", "y"}), num(12)),
               when(pstruct("Shape", "Circle", {"r"}), num(13)),
               when(IR::make_pattern_enum("Color", "Red"), num(14))));
    for (const CodeRef& module : {compile_engine(source), compile_standalone(source)}) {
        CodeRef f = function_f(module);
        ASSERT_TRUE(f);
        // The records stand in case order, one for each case. Nested patterns sit inside their
        // parent's record and do not get an entry of their own in the list.
        EXPECT_EQ(patterns_text(f),
                  "_; _; =5; =-1; =-2.5; =s; =None; =True; (=1 | =2 | $1); ($2, *3, $4); (*-, _); (*-, ($2, _)); "
                  "Point{x:5,y:6}; Shape.Circle{r:7}; Color::Red");
        EXPECT_EQ(varnames_text(f), "v o h t z x y r");
        EXPECT_EQ(verification_failure(module), "");
    }
}

// At module level a capture is also stored in the scope, as an assignment's is, and a match whose
// value is used leaves it for the store.
TEST(MatchCompile, ModuleCapturesReachTheScopeAndTheValueIsUsed) {
    // The match is the right side of an assignment, so both bodies must leave exactly one value at
    // the point where they meet.
    IR source = program(assign("r", match(ref("p"), when(pstruct("P", std::nullopt, {"x"}), ref("x")), when(pany(), num(0)))));
    // After BindMatch the capture x is loaded from slot 0 and stored in the scope before the body
    // reads it. Both bodies then meet at 23 with their value on the stack: two DupTops make three
    // copies, one for local r, one for the scope's r and one left as the program's value.
    const char* expected =
        "LoadScope 0; DupTop; MatchPatternVM 0; DupTop; JumpIfNone 11; BindMatch; PopTop; LoadLocal 0; StoreScope 1; "
        "LoadLocal 0; Jump 23; PopTop; DupTop; MatchPatternVM 1; DupTop; JumpIfNone 20; BindMatch; PopTop; "
        "LoadConst 0; Jump 23; PopTop; PopTop; MatchFail 1; DupTop; DupTop; StoreLocal 1; StoreScope 2; Halt";
    for (const CodeRef& code : {compile_engine(source), compile_standalone(source)}) {
        ASSERT_TRUE(code);
        EXPECT_EQ(listing(code), expected);
        EXPECT_EQ(varnames_text(code), "x r");
        EXPECT_TRUE(code->max_stack_depth().has_value()) << listing(code);
        EXPECT_EQ(verification_failure(code), "");
    }
}

// Python pattern objects (any classes of the pattern names) read as the native patterns, so
// the engine compiles them to the same code and records.
TEST(MatchCompile, PythonPatternObjectsCompileLikeNativePatterns) {
    namespace po = python_objects;
    const int kMatch = static_cast<int>(IROpCode::OpMatch);
    // Covers the forms Python allows for the same thing: fields given as a list or a tuple, a
    // tuple as a literal, and a star whose name is not a text (5), which is read as discarding.
    py::Ref patterns = po::python_eval(
        "[PatternVar(name='x'), PatternLiteral(value=-3), PatternLiteral(value=(1, 2)), PatternWildcard(), "
        "PatternOr(patterns=[PatternLiteral(value=1), PatternVar(name='_')]), "
        "PatternTuple(patterns=[PatternVar(name='h'), ('*', 'rest')]), PatternTuple(patterns=[('*', 5), PatternWildcard()]), "
        "PatternStruct(name='Shape', variant='Circle', fields=['r']), "
        "PatternStruct(name='P', variant=None, fields=('q',)), PatternEnum(enum_name='Color', variant_name='Red')]");
    ASSERT_TRUE(patterns);
    std::vector<py::Ref> cases;
    // PyList_GET_ITEM returns a borrowed reference, hence Ref::borrow. Each case has None as its
    // guard and its own index as its body.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(patterns.get()); ++i)
        cases.push_back(po::py_tuple(po::refs(py::Ref::borrow(PyList_GET_ITEM(patterns.get(), i)), py::Ref::borrow(Py_None),
                                              po::py_int(static_cast<long>(i)))));
    py::Ref source = po::py_op(kMatch, po::refs(po::py_ref("s"), po::py_list(std::move(cases))));
    morvel::compiler::UnifiedCompiler engine;
    auto code = morvel::compiler::compile_python_object(engine, source.get());
    ASSERT_TRUE(code.ok()) << code.error().message;
    // There is no function around this match, so no parameter takes slot 0 and the captures count
    // from there: x is 0, h is 1, rest is 2, r is 3 and q is 4.
    EXPECT_EQ(patterns_text(*code),
              "$0; =-3; =(1, 2); _; (=1 | _); ($1, *2); (*-, _); Shape.Circle{r:3}; P{q:4}; Color::Red");
    EXPECT_EQ(varnames_text(*code), "x h rest r q");
    EXPECT_EQ(verification_failure(*code), "");
}

// Checks that bad patterns end in an error result with a fitting class: a RuntimeError for an
// object or form that is no supported pattern, a TypeError for a name or field that is not a text.
TEST(MatchCompile, PythonPatternsThatCannotBeCompiled) {
    namespace po = python_objects;
    const int kMatch = static_cast<int>(IROpCode::OpMatch);
    struct Case {
        const char* pattern;
        morvel::compiler::FailureClass cls;
        const char* message;
    };
    // A star pair is accepted inside PatternTuple, as the test above shows, but not as an
    // alternative of PatternOr. An operation object is likewise no literal value.
    const Case cases[] = {
        {"Thing()", morvel::compiler::FailureClass::RuntimeError, "unsupported match pattern"},
        {"PatternLiteral(value=op)", morvel::compiler::FailureClass::RuntimeError, "unsupported match pattern"},
        {"PatternOr(patterns=[('*', 'x')])", morvel::compiler::FailureClass::RuntimeError, "unsupported match pattern"},
        {"PatternVar(name=3)", morvel::compiler::FailureClass::TypeError, "'int' object is not an instance of 'str'"},
        {"PatternStruct(name='P', variant=None, fields=[1])", morvel::compiler::FailureClass::TypeError,
         "'int' object is not an instance of 'str'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Bound to the name op for the expression below; only the row with value=op makes use of
        // it.
        py::Ref op_object = po::py_op(1, po::refs(po::py_int(1), po::py_int(2)));
        py::Ref pattern = po::python_eval(c.pattern, {{"op", op_object.get()}});
        ASSERT_TRUE(pattern);
        // The pattern is moved into its case tuple here, so the variable must not be read
        // afterwards.
        py::Ref source = po::py_op(
            kMatch, po::refs(po::py_ref("s"), po::py_list(po::refs(po::py_tuple(po::refs(std::move(pattern),
                                                                                          py::Ref::borrow(Py_None), po::py_int(0)))))));
        morvel::compiler::UnifiedCompiler engine;
        auto code = morvel::compiler::compile_python_object(engine, source.get());
        // Must hold before code.error() is read in the next checks.
        ASSERT_FALSE(code.ok());
        // Compares the names of the classes, so a mismatch is reported in words.
        EXPECT_EQ(morvel::compiler::failure_class_name(code.error().cls), morvel::compiler::failure_class_name(c.cls));
        EXPECT_EQ(code.error().message, c.message);
    }
}

}  // namespace match_compile_test
