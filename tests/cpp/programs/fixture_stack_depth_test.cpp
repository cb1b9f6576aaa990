// Every .mrv fixture that compiles gives code objects whose deepest stack the verifier's depth
// analysis knows: the module code and every function nested in it, at any depth.
#include "bytecode/code_verifier.h"
#include "bytecode/nested_code.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using morvel::compiler::CodeRef;

// The names of the code objects, `code` and nested, whose depth is unknown.
void collect_unknown(const CodeRef& code, std::vector<std::string>& unknown) {
    if (!code->max_stack_depth()) {
        auto refused = morvel::compiler::verify_stack_depth(code->bytecode());
        unknown.push_back(code->name() + ": " +
                          (refused.ok() ? std::string("not stored") : morvel::compiler::code_verify_error_text(refused.error())));
    }
    for (auto word : code->constants())
        if (CodeRef nested = morvel::compiler::nested_code_of(word)) collect_unknown(nested, unknown);
}

TEST(FixtureStackDepth, EveryCompiledFixtureHasAKnownDepth) {
    size_t compiled = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(MORVEL_PROGRAMS_DIR)) {
        if (entry.path().extension() != ".mrv") continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        auto code = programs_test::compile_source(text.str());
        if (!code.ok()) continue;  // fixtures of compile errors
        ++compiled;
        std::vector<std::string> unknown;
        collect_unknown(*code, unknown);
        for (const std::string& complaint : unknown) ADD_FAILURE() << entry.path().filename() << " " << complaint;
    }
    EXPECT_GT(compiled, 10u);
}

}  // namespace
