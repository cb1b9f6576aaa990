// Destructuring assignments written in morvel, through the front end and the engine compiler,
// run on the VM: the compiled pattern records and the pattern instructions working together.
#include "vm_test_support.h"

#include "compiler/compile_program.h"
#include "compiler/unified_compiler.h"
#include "frontend/front_end.h"
#include "passes/analyzer.h"
#include "syntax/tree_sitter_handles.h"

#include <string_view>

namespace vm_test {
namespace {

using morvel::vm::VM;

class PatternProgramsTest : public CountedTest {};

// str() of the program's value, or "<stage> error: <message>".
std::string run_source(std::string_view source) {
    morvel::frontend::OwnedParser parser = morvel::frontend::new_morvel_parser();
    if (!parser) return "no parser";
    morvel::semantic::SemanticAnalyzer analyzer = morvel::semantic::new_semantic_analyzer();
    auto analysed = morvel::frontend::analyse_source(*parser, source, analyzer);
    if (!analysed) return "front end error: " + analysed.error().message;
    morvel::compiler::UnifiedCompiler engine;
    auto code = morvel::compiler::compile_program(engine, analysed->ir);
    if (!code) return "compile error: " + code.error().message;
    // Every program here destructures at module level: the test is about the pattern path.
    bool destructures = false;
    for (const auto& instruction : (*code)->bytecode())
        destructures |= instruction.op == morvel::compiler::OpCode::MatchAssignPatternVM;
    if (!destructures) return "compiled without MatchAssignPatternVM";
    VM vm;
    TestHost host;
    auto result = run(vm, host, *code);
    if (!result) return "run error: " + std::string(morvel::vm::vm_error_kind_name(result.error().kind())) + ": " +
                        result.error().message();
    std::string text = text_of(*result);
    release(vm, *result);
    return text;
}

TEST_F(PatternProgramsTest, destructuring_assignments_run) {
    struct Row {
        const char* source;
        const char* expected;
    };
    const Row rows[] = {
        {"xs = [1, 2, 3]\nfirst, *rest = xs\n[first, rest]", "[1, [2, 3]]"},
        {"(a, (b, c)) = [1, [2, 3]]\n[a, b, c]", "[1, 2, 3]"},
        {"a, *_, z = [0, 1, 2, 3, 4]\n[a, _, z]", "[0, [1, 2, 3], 4]"},
        {"head, *tail = \"abc\"\n[head, tail]", "['a', ['b', 'c']]"},
        {"split = (xs) => { first, *rest = xs\n [first, rest] }\nh, *t = [0]\n[split([7]), split([1, 2]), t]",
         "[[7, []], [1, [2]], []]"},
        {"a, *rest = 5\nrest", "run error: TypeError: Cannot unpack non-iterable int"},
        {"a, *b, c = [1]\nb", "run error: RuntimeError: Not enough values to unpack: expected at least 2, got 1"},
        {"(a, (b, c)) = [1, [2, 3, 4]]\na", "run error: RuntimeError: Cannot unpack 3 values into 2 variables"},
    };
    for (const Row& row : rows) EXPECT_EQ(run_source(row.source), row.expected) << row.source;
}

}  // namespace
}  // namespace vm_test
