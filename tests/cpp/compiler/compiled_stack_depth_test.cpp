// The deepest stack the compilers store in the code objects they build: for each construct,
// both compilers' module code carries the depth the verifier's analysis finds in its
// instructions. Code the analysis refuses (a loop whose body leaves a value on every pass)
// carries none and runs as before.
#include "bytecode/code_verifier.h"
#include "compiled_code.h"
#include "ir_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;

struct DepthRow {
    const char* what;
    std::function<IR()> make;
    std::optional<uint64_t> depth;
};

TEST(CompiledStackDepth, BothCompilersStoreTheDepthOfTheirCode) {
    const DepthRow rows[] = {
        {"straight line", [] { return op(IROpCode::Add, num(1), op(IROpCode::Mul, num(2), num(3))); }, 3},
        {"branches that join", [] { return if_else(ref("c"), num(1), add(num(2), add(num(3), num(4)))); }, 3},
        {"call with three arguments", [] { return call(ref("f"), num(1), num(2), num(3)); }, 4},
        {"keyword call",
         [] {
             std::vector<IR> positional;
             positional.push_back(num(1));
             return call_kw(ref("f"), std::move(positional), "k", num(2));
         },
         4},
        {"loop over an iterable", [] { return for_loop(id("x"), ref("xs"), call(ref("f"), ref("x"))); }, 3},
        {"counted loop",
         [] {
             std::vector<IR> bounds;
             bounds.push_back(num(10));
             return for_loop(id("i"), range_call(std::move(bounds)), add(ref("i"), num(1)));
         },
         2},
        {"except handler", [] { return try_stmt(add(ref("a"), ref("b")), list(handler(list(), none(), num(0))), none()); }, 2},
        {"finally part", [] { return try_stmt(add(ref("a"), ref("b")), list(), num(9)); }, 3},
    };
    for (const DepthRow& row : rows) {
        const IR program = row.make();
        for (const CodeRef& code : {compile_engine(program), compile_standalone(program)}) {
            ASSERT_TRUE(code) << row.what;
            EXPECT_EQ(code->max_stack_depth(), row.depth) << row.what << ": " << listing(code);
            auto analysed = morvel::compiler::verify_stack_depth(code->bytecode());
            EXPECT_EQ(analysed.ok(), row.depth.has_value()) << row.what;
        }
    }
}

// A return whose finally part continues the loop around the try leaves the returned value on
// the stack at every pass: the analysis refuses it, so the function's code has no depth.
TEST(CompiledStackDepth, CodeTheAnalysisRefusesCarriesNoDepth) {
    IR source = program(fn_def(
        "f", list(), while_loop(ref("c"), try_stmt(while_loop(ref("d"), ret(num(1))), list(), block(cont())))));
    for (const CodeRef& module : {compile_engine(source), compile_standalone(source)}) {
        ASSERT_TRUE(module);
        EXPECT_EQ(module->max_stack_depth(), std::optional<uint64_t>(2)) << listing(module);
        CodeRef body = nested_code(module, 0);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->max_stack_depth(), std::nullopt) << listing(body);
        auto analysed = morvel::compiler::verify_stack_depth(body->bytecode());
        ASSERT_FALSE(analysed.ok());
        EXPECT_EQ(analysed.error().fault, morvel::compiler::CodeVerifyFault::StackDepthMismatch);
    }
}

}  // namespace
