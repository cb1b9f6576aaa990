// Hostile nesting through the whole front half: ten thousand levels of parentheses, blocks,
// operators and calls end in a clear error (or a result), never in a crash of the process.
#include <gtest/gtest.h>

#include <string>

#include "frontend/front_end.h"
#include "ir/ir_debug_text.h"
#include "passes/analyzer.h"

namespace {

using morvel::frontend::analyse_source;
using morvel::frontend::FrontEndErrorKind;

// The same count drives the nested cases and the flat one, so a number refused as depth is shown
// to be accepted as width.
constexpr int kDepth = 10000;

// The cast comes before the product, so the capacity is computed in size_t and the loop appends
// without regrowing: repeat("f(", 10000) reserves 20000 bytes. A count of zero gives an empty
// string; a negative one must not be passed, since the cast would turn it into a huge size.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(times));
    for (int k = 0; k < times; ++k) out += piece;
    return out;
}

struct DeepCase {
    const char* label;
    std::string source;
};

// The sources are balanced, so depth is what gets refused. In the blocks row the 10000 repeated
// pieces and the innermost "{ 1 }" open 10001 braces, and as many are closed.
TEST(FrontEndDeepNesting, TenThousandLevelsFailWithAClearConversionError) {
    const DeepCase cases[] = {
        {"parentheses", "x = " + repeat("(", kDepth) + "1" + repeat(")", kDepth)},
        {"blocks", "if a " + repeat("{ if a ", kDepth) + "{ 1 }" + repeat(" }", kDepth)},
        {"right-nested operators", "x = " + repeat("1 ** ", kDepth) + "1"},
        {"left-nested operators", "x = " + repeat("(", kDepth) + "1" + repeat(" + 1)", kDepth)},
        {"unary operators", "x = " + repeat("-", kDepth) + "1"},
        {"calls", "x = " + repeat("f(", kDepth) + "1" + repeat(")", kDepth)},
        {"lists", "x = " + repeat("[", kDepth) + repeat("]", kDepth)},
        {"lambdas", "f = " + repeat("() => { ", kDepth) + "1" + repeat(" }", kDepth)},
    };
    // One parser serves the whole table, so a refused source must leave it fit for the next row.
    auto parser = morvel::frontend::new_morvel_parser();
    ASSERT_TRUE(parser);
    for (const DeepCase& c : cases) {
        auto analyzer = morvel::semantic::new_optimizing_analyzer();
        auto result = analyse_source(*parser, c.source, analyzer);
        // The assertion leaves the test when a case unexpectedly succeeds, so error() below is
        // read only from a failed result.
        ASSERT_FALSE(result.ok()) << c.label;
        EXPECT_EQ(result.error().kind, FrontEndErrorKind::Conversion) << c.label << ": " << result.error().message;
        EXPECT_NE(result.error().message.find("nested too deeply"), std::string::npos)
            << c.label << ": " << result.error().message;
    }
}

// These inputs are as long as the nested ones but lack closers or a last operand, and the expected
// kind is Syntax, so the parser's complaint must come before any depth error from conversion.
TEST(FrontEndDeepNesting, UnbalancedDeepInputIsASyntaxError) {
    const DeepCase cases[] = {
        {"unclosed parentheses", "x = " + repeat("(", kDepth) + "1"},
        {"unclosed blocks", repeat("while a { ", kDepth)},
        {"dangling operators", "x = " + repeat("1 + ", kDepth)},
    };
    auto parser = morvel::frontend::new_morvel_parser();
    ASSERT_TRUE(parser);
    for (const DeepCase& c : cases) {
        auto analyzer = morvel::semantic::new_semantic_analyzer();
        auto result = analyse_source(*parser, c.source, analyzer);
        ASSERT_FALSE(result.ok()) << c.label;
        EXPECT_EQ(result.error().kind, FrontEndErrorKind::Syntax) << c.label << ": " << result.error().message;
        EXPECT_NE(result.error().message.find("at line"), std::string::npos)
            << c.label << ": " << result.error().message;
    }
}

TEST(FrontEndDeepNesting, LongFlatProgramsAreFine) {
    // Width is not depth: ten thousand statements and a ten-thousand-term sum convert.
    auto parser = morvel::frontend::new_morvel_parser();
    ASSERT_TRUE(parser);
    auto analyzer = morvel::semantic::new_optimizing_analyzer();
    auto statements = analyse_source(*parser, repeat("x = x + 1\n", kDepth), analyzer);
    ASSERT_TRUE(statements.ok()) << statements.error().message;
    // The 10000 repeated pieces and the closing "1]" make a list of 10001 elements.
    auto list = analyse_source(*parser, "xs = [" + repeat("1, ", kDepth) + "1]", analyzer);
    ASSERT_TRUE(list.ok()) << list.error().message;
    const std::string text = morvel::ir::ir_debug_text(list.value().ir);
    // With one ListLiteral in the text, the forward and backward searches meet at the same offset;
    // a second node would pull them apart.
    EXPECT_EQ(text.find("ListLiteral"), text.rfind("ListLiteral"));
}

}  // namespace
