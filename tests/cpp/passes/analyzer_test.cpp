// The semantic analyzer: decisions from overrides, pragmas and defaults, validation messages,
// and whole analyses from input tree to final tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/analyzer.h"
#include "semantic_test_helpers.h"

namespace {

using namespace st;
using morvel::semantic::AnalysisErrorKind;
using morvel::semantic::new_optimizing_analyzer;
using morvel::semantic::new_semantic_analyzer;
using morvel::semantic::Override;
using morvel::semantic::SemanticAnalyzer;

// 1 + 2 as a statement: folded exactly when the passes ran.
IR sum() { return op(IROpCode::Add, i(1), i(2)); }
bool passes_ran(const IR& result) { return dbg(result).find("Int(3)") != std::string::npos; }

// A function whose body ends in a call of g: marked exactly when tail calls are on.
IR function() { return assign("f", lambda(block(call_named("g")))); }
// Searches the printed form of the whole tree. The inputs of the tail-call table carry no mark of
// their own, so a mark found here was set by the analysis.
bool tail_marked(const IR& result) { return dbg(result).find("tail: true") != std::string::npos; }

// The marker for success lets callers compare one string in both outcomes without reading the
// error of a successful result. The analyzer is taken by reference, so a test can send several
// trees through the same one.
std::string analyze_error(SemanticAnalyzer& analyzer, const IR& tree) {
    auto result = analyzer.analyze(tree);
    if (result) return "<success>";
    return result.error().message;
}

TEST(SemanticAnalyzer, Constructors) {
    SemanticAnalyzer plain = new_semantic_analyzer();
    EXPECT_FALSE(plain.optimize_default);
    EXPECT_TRUE(plain.tco_default);
    EXPECT_EQ(plain.optimize_override, Override::Unset);
    EXPECT_EQ(plain.tco_override, Override::Unset);
    EXPECT_TRUE(plain.warnings.empty());
    EXPECT_TRUE(new_optimizing_analyzer().optimize_default);
    EXPECT_EQ(static_cast<int>(Override::Off), 0);
    EXPECT_EQ(static_cast<int>(Override::On), 1);
    EXPECT_EQ(static_cast<int>(Override::Unset), 2);
    // Known opcodes form one unbroken range from 1 to 72, and the two checks below probe the
    // neighbours on either side, 0 and 73. Adding or removing an opcode at the end means moving
    // both upper numbers together.
    for (int v = 1; v <= 72; ++v) EXPECT_TRUE(plain.is_known_opcode(static_cast<IROpCode>(v))) << v;
    EXPECT_FALSE(plain.is_known_opcode(static_cast<IROpCode>(0)));
    EXPECT_FALSE(plain.is_known_opcode(static_cast<IROpCode>(73)));
}

TEST(SemanticAnalyzer, OptimisationDecision) {
    struct Case {
        std::string name;
        bool optimizing_constructor;
        Override forced;
        IR program;
        bool expect_passes;
    };
    std::vector<Case> cases;
    cases.push_back({"default off", false, Override::Unset, program(sum()), false});
    cases.push_back({"default on", true, Override::Unset, program(sum()), true});
    cases.push_back({"pragma 2 turns it on", false, Override::Unset, program(pragma("optimize", i(2)), sum()), true});
    cases.push_back({"pragma 0 turns it off", true, Override::Unset, program(pragma("optimize", i(0)), sum()), false});
    cases.push_back({"the override beats the pragma", false, Override::Off, program(pragma("optimize", i(2)), sum()), false});
    cases.push_back({"forced on", false, Override::On, program(sum()), true});
    cases.push_back({"forced on beats pragma 0", false, Override::On, program(pragma("optimize", i(0)), sum()), true});
    // Level 1 alone would turn the passes on; the 0 after it turns them off again, so the sum
    // stays unfolded.
    cases.push_back({"the later pragma decides", false, Override::Unset,
                     program(pragma("optimize", i(1)), pragma("optimize", i(0)), sum()), false});
    cases.push_back({"a pragma after the code still counts", false, Override::Unset,
                     program(sum(), pragma("optimize", i(3))), true});
    cases.push_back({"a nested pragma is not read", false, Override::Unset,
                     program(block(pragma("optimize", i(2))), sum()), false});
    cases.push_back({"a tree that is the pragma itself", false, Override::Unset, pragma("optimize", i(1)), false});
    for (Case& c : cases) {
        // A new analyzer for each row keeps overrides and warnings of one case out of the next.
        SemanticAnalyzer analyzer = c.optimizing_constructor ? new_optimizing_analyzer() : new_semantic_analyzer();
        analyzer.optimize_override = c.forced;
        auto result = analyzer.analyze(c.program);
        // The tree is read from the result on the next line, so a failed analysis has to end the
        // test here; the rows after it are then not run.
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(passes_ran(result->ir), c.expect_passes) << c.name;
    }
}

TEST(SemanticAnalyzer, TailCallDecision) {
    struct Case {
        std::string name;
        bool tco_default;
        Override forced;
        IR program;
        bool expect_marked;
    };
    std::vector<Case> cases;
    cases.push_back({"default on", true, Override::Unset, program(function()), true});
    cases.push_back({"default off", false, Override::Unset, program(function()), false});
    cases.push_back({"pragma False", true, Override::Unset, program(pragma("tco", b(false)), function()), false});
    cases.push_back({"pragma True", false, Override::Unset, program(pragma("tco", b(true)), function()), true});
    cases.push_back({"the later of two pragmas", true, Override::Unset,
                     program(pragma("tco", b(false)), pragma("tco", b(true)), function()), true});
    cases.push_back({"the later of two pragmas, other way", true, Override::Unset,
                     program(pragma("tco", b(true)), pragma("tco", b(false)), function()), false});
    cases.push_back({"forced off", true, Override::Off, program(pragma("tco", b(true)), function()), false});
    cases.push_back({"forced on", false, Override::On, program(pragma("tco", b(false)), function()), true});
    cases.push_back({"a pragma in a function body is not read", true, Override::Unset,
                     program(assign("f", lambda(block(pragma("tco", b(false)), call_named("g"))))), true});
    for (Case& c : cases) {
        SemanticAnalyzer analyzer = new_semantic_analyzer();
        analyzer.tco_default = c.tco_default;
        analyzer.tco_override = c.forced;
        auto result = analyzer.analyze(c.program);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(tail_marked(result->ir), c.expect_marked) << c.name;
    }
}

TEST(SemanticAnalyzer, PragmaValidationMessages) {
    struct Case {
        IR value;
        std::string directive;
        std::string expected;  // empty: accepted
    };
    std::vector<Case> cases;
    auto add = [&](std::string directive, IR value, std::string expected) {
        cases.push_back({std::move(value), std::move(directive), std::move(expected)});
    };
    add("optimize", i(0), "");
    add("optimize", i(3), "");
    add("optimize", i(7), "Optimization level must be 0-3, got 7");
    add("optimize", i(-1), "Optimization level must be 0-3, got -1");
    // The smallest 64-bit integer has no positive counterpart in that type, so the message must
    // print it without negating it first.
    add("optimize", i(kMinInt), "Optimization level must be 0-3, got -9223372036854775808");
    add("optimize", s("2"), "Pragma 'optimize' requires an integer 0-3");
    add("optimize", f(1.0), "Pragma 'optimize' requires an integer 0-3");
    // Booleans do not count as integers here, although Python treats True as 1. The loop below
    // checks the reverse: the integer 1 is not accepted where True or False is required.
    add("optimize", b(true), "Pragma 'optimize' requires an integer 0-3");
    for (const char* name : {"tco", "cache", "debug", "warning", "nd_memoize"}) {
        add(name, b(true), "");
        add(name, b(false), "");
        add(name, i(1), std::string("Pragma '") + name + "' requires True or False");
    }
    add("jit", b(true), "");
    add("jit", s("all"), "");
    // The string is compared with its case, so "All" is refused although "all" is accepted.
    add("jit", s("All"), "Pragma 'jit' requires True, False, or \"all\"");
    add("jit", i(1), "Pragma 'jit' requires True, False, or \"all\"");
    add("nd_mode", s("sequential"), "");
    add("nd_mode", s("thread"), "");
    add("nd_mode", s("process"), "");
    add("nd_mode", s("fast"), "Unknown ND mode: 'fast'. Use ND.sequential, ND.thread, or ND.process");
    add("nd_mode", i(1), "Pragma 'nd_mode' requires ND.sequential, ND.thread, or ND.process");
    // Zero is a legal value for both directives. A negative integer and a value of another type
    // get different messages, so the sign is judged separately from the type.
    for (const char* name : {"nd_workers", "nd_batch_size"}) {
        add(name, i(0), "");
        add(name, i(64), "");
        add(name, i(-2), std::string("Pragma '") + name + "' must be non-negative, got -2");
        add(name, s("4"), std::string("Pragma '") + name + "' requires a non-negative integer");
    }
    // These two directives are accepted with None and with a bare reference, values that the typed
    // directives above are not given.
    add("inline", none(), "");
    add("pure", ref("anything"), "");
    // The message lists the directives in this fixed order, so a new directive or a reordering has
    // to be repeated here.
    const std::string known =
        "Known: optimize, warning, inline, pure, cache, debug, tco, jit, nd_mode, nd_workers, nd_memoize, "
        "nd_batch_size";
    // Directive names are matched with their case, and an empty name is reported as unknown rather
    // than skipped.
    add("Optimize", i(1), "Unknown pragma directive: 'Optimize'. " + known);
    add("", i(1), "Unknown pragma directive: ''. " + known);

    for (Case& c : cases) {
        SemanticAnalyzer analyzer = new_semantic_analyzer();
        // Built before the value is moved into the tree on the next line; afterwards c.value no
        // longer holds what the label should show.
        std::string label = c.directive + " " + dbg(c.value);
        IR tree = program(ref("x"), pragma_at(42, c.directive, std::move(c.value)));
        auto result = analyzer.analyze(tree);
        if (c.expected.empty()) {
            // GoogleTest evaluates the streamed text when the expectation fails, so a successful
            // result is not asked for its error.
            EXPECT_TRUE(result) << label << ": " << result.error().message;
            continue;
        }
        ASSERT_FALSE(result) << label;
        EXPECT_EQ(result.error().kind, AnalysisErrorKind::InvalidPragma) << label;
        EXPECT_EQ(result.error().message, "@pragma:42 " + c.expected) << label;
    }
}

TEST(SemanticAnalyzer, PragmaShapesThatPassValidation) {
    SemanticAnalyzer analyzer = new_semantic_analyzer();
    EXPECT_EQ(analyze_error(analyzer, program(op(IROpCode::Pragma, s("nonsense")))), "<success>");
    EXPECT_EQ(analyze_error(analyzer, program(op(IROpCode::Pragma, i(1), i(2)))), "<success>");
    EXPECT_EQ(analyze_error(analyzer, program(op(IROpCode::Pragma))), "<success>");
    // Only the first two arguments are looked at.
    EXPECT_EQ(analyze_error(analyzer, program(op(IROpCode::Pragma, s("tco"), b(true), i(5)))), "<success>");
}

TEST(SemanticAnalyzer, ValidationPositionsAndOrder) {
    SemanticAnalyzer analyzer = new_semantic_analyzer();
    // Position 0 is printed like any other and is not treated as a missing position.
    EXPECT_EQ(analyze_error(analyzer, program(pragma_at(0, "tco", i(1)))), "@pragma:0 Pragma 'tco' requires True or False");
    // The first failure in pre-order wins.
    EXPECT_EQ(analyze_error(analyzer, program(block(pragma_at(5, "tco", i(1))), pragma_at(30, "jit", i(1)))),
              "@pragma:5 Pragma 'tco' requires True or False");
    // Pragmas are found anywhere: in a function body, a call's callee and keyword values.
    EXPECT_EQ(analyze_error(analyzer, program(assign("f", lambda(block(pragma_at(9, "tco", s("yes"))))))),
              "@pragma:9 Pragma 'tco' requires True or False");
    EXPECT_EQ(analyze_error(analyzer, program(with_kwarg(call_named("f"), "k", pragma_at(11, "cache", i(0))))),
              "@pragma:11 Pragma 'cache' requires True or False");
    EXPECT_EQ(analyze_error(analyzer, program(call(pragma_at(12, "debug", i(0))))),
              "@pragma:12 Pragma 'debug' requires True or False");
}

TEST(SemanticAnalyzer, UnknownOpcodeIsAnInternalError) {
    SemanticAnalyzer analyzer = new_semantic_analyzer();
    IR tree = program(op(static_cast<IROpCode>(0), pragma_at(3, "tco", i(1))));
    auto result = analyzer.analyze(tree);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AnalysisErrorKind::UnknownOpcode);
    // The operation is checked before its children.
    EXPECT_EQ(result.error().message, "Unknown opcode: ?");
}

TEST(SemanticAnalyzer, OptimisationRemovesPragmasBeforeValidation) {
    IR tree = program(if_(branch(b(false), block(pragma_at(8, "optimize", i(9))))), ref("x"));
    SemanticAnalyzer optimizing = new_optimizing_analyzer();
    auto result = optimizing.analyze(tree);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(dbg(result->ir), dbg(program(none(), ref("x"))));
    SemanticAnalyzer plain = new_semantic_analyzer();
    EXPECT_EQ(analyze_error(plain, tree), "@pragma:8 Optimization level must be 0-3, got 9");
}

TEST(SemanticAnalyzer, NegatedOptimizeLevelDependsOnFolding) {
    // pragma("optimize", -1) nested in an expression reaches validation as Neg(1) unless folded.
    IR tree = program(assign("x", pragma_at(4, "optimize", op(IROpCode::Neg, i(1)))));
    SemanticAnalyzer optimizing = new_optimizing_analyzer();
    // Folding turns Neg(1) into the integer -1, which has the right type and fails on its range.
    EXPECT_EQ(analyze_error(optimizing, tree), "@pragma:4 Optimization level must be 0-3, got -1");
    SemanticAnalyzer plain = new_semantic_analyzer();
    // Without folding the value is still an operation, not an integer, so the type check refuses
    // it before a range can be considered.
    EXPECT_EQ(analyze_error(plain, tree), "@pragma:4 Pragma 'optimize' requires an integer 0-3");
}

TEST(SemanticAnalyzer, FailureLeavesTheAnalyzerUsable) {
    SemanticAnalyzer analyzer = new_optimizing_analyzer();
    IR bad = program(pragma("nd_mode", s("gpu")));
    auto failed = analyzer.analyze(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "@pragma:0 Unknown ND mode: 'gpu'. Use ND.sequential, ND.thread, or ND.process");
    EXPECT_TRUE(analyzer.warnings.empty());
    // The same analyzer is used again on purpose: the failed run must leave behind no error,
    // warning or half-finished state that changes this result.
    auto ok = analyzer.analyze(program(sum()));
    ASSERT_TRUE(ok);
    EXPECT_EQ(dbg(ok->ir), "Program([Int(3)])");
    EXPECT_TRUE(ok->warnings.empty());
    EXPECT_TRUE(analyzer.warnings.empty());
    // analyze_ir gives the tree itself rather than a result holding the tree and warnings, hence
    // *tree here and ok->ir above. It fails on the same bad input.
    auto tree = analyzer.analyze_ir(program(sum()));
    ASSERT_TRUE(tree);
    EXPECT_EQ(dbg(*tree), "Program([Int(3)])");
    EXPECT_FALSE(analyzer.analyze_ir(bad));
}

TEST(SemanticAnalyzer, FullAnalysis) {
    struct Case {
        std::string name;
        IR input;
        IR expected;
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, IR expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    // Two steps meet here: the call of typeof is lowered to a TypeOf operation that takes over the
    // call's position 0 to 12, and its argument 1 + 2 is folded to 3. The TypeOf itself is not
    // evaluated.
    add("typeof of a folded sum", program(at(call_named("typeof", sum()), 0, 12)),
        program(at(op(IROpCode::TypeOf, i(3)), 0, 12)));
    // The call under OpReturn is in tail position, and its argument 6 * 7 becomes 42 without
    // disturbing the mark.
    add("a returned call is marked and its argument folded",
        program(assign("f", lambda(block(op(IROpCode::OpReturn, call_named("g", op(IROpCode::Mul, i(6), i(7)))))))),
        program(assign("f", lambda(block(op(IROpCode::OpReturn, tail(call_named("g", i(42)))))))));
    // Outside a function there is no frame to reuse, so the call stays unmarked even as the last
    // statement.
    add("a call at the top level is never marked", program(call_named("g")), program(call_named("g")));
    // 2 > 1 folds to True, so the then-body replaces the if and the call of h disappears with the
    // else-branch.
    add("a literal if inside a function: the chosen body becomes the tail",
        program(assign("f", lambda(block(ref("a"), if_else(tuple(branch(op(IROpCode::Gt, i(2), i(1)), block(call_named("g")))),
                                                           block(call_named("h"))))))),
        // Marked before the passes: the call keeps the mark it got in the then-branch.
        program(assign("f", lambda(block(ref("a"), tail(call_named("g")))))));
    add("not (a == b) becomes a != b", program(op(IROpCode::Not, op(IROpCode::Eq, ref("a"), ref("b")))),
        program(op(IROpCode::Ne, ref("a"), ref("b"))));
    // The condition 1 < 0 first has to fold to False before the loop can be replaced by None.
    add("while False disappears", program(while_(op(IROpCode::Lt, i(1), i(0)), block(call_named("loop"))), ref("x")),
        program(none(), ref("x")));
    // The guard 1 == 2 folds to False and rules out the first case; the wildcard has no guard and
    // is chosen. The subject v stays as a statement of its own ahead of the chosen body.
    add("a match reduced to its wildcard body",
        program(match_(ref("v"), case_(plit(i(1)), op(IROpCode::Eq, i(1), i(2)), block(call_named("a"))),
                       case_(wild(), none(), block(call_named("b"))))),
        // The reduction block and the body block are flattened in the next iteration.
        program(ref("v"), call_named("b")));
    add("nested blocks are flattened into the program", program(block(block(ref("x")), block(ref("y")))),
        program(ref("x"), ref("y")));
    add("a block with an assignment stays", program(block(assign("x", i(1))), ref("x")),
        program(block(assign("x", i(1))), ref("x")));
    add("x and not x", program(op(IROpCode::And, call_named("p"), op(IROpCode::Not, call_named("p")))),
        program(b(false)));
    add("valid pragmas survive", program(pragma("optimize", i(1)), pragma("jit", s("all")), sum()),
        program(pragma("optimize", i(1)), pragma("jit", s("all")), i(3)));
    for (Case& c : cases) {
        SemanticAnalyzer analyzer = new_optimizing_analyzer();
        // Printed before the analysis so that the last check can tell whether the passes changed
        // the caller's tree in place.
        std::string before = dbg(c.input);
        auto result = analyzer.analyze(c.input);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(dbg(result->ir), dbg(c.expected)) << c.name;
        EXPECT_TRUE(result->warnings.empty()) << c.name;
        EXPECT_EQ(dbg(c.input), before) << c.name << ": the input must not change";
    }
}

TEST(SemanticAnalyzer, WithoutOptimisationOnlyLoweringAndMarking) {
    SemanticAnalyzer analyzer = new_semantic_analyzer();
    // Both tail marks in the input are wrong and must be removed: g is not the last statement of
    // its function, and h is called at the top level. The call of locals becomes a Locals
    // operation even with the passes off, while the sum in h's argument stays unfolded.
    IR input = program(assign("f", lambda(block(tail(call_named("g")), call_named("locals")))), tail(call_named("h", sum())));
    auto result = analyzer.analyze(input);
    ASSERT_TRUE(result);
    IR expected = program(assign("f", lambda(block(call_named("g"), op(IROpCode::Locals)))), call_named("h", sum()));
    EXPECT_EQ(dbg(result->ir), dbg(expected));
}

}  // namespace
