// Deep nesting of every recursive construct ends in a result or a clear refusal, never in a
// crash: the syntax-depth limit, the stack guard and the IR-depth check share the work.
#include <gtest/gtest.h>

#include <string>

#include "convert_test_support.h"
#include "lower/converter.h"

namespace limits_test {

using namespace convert_test;

std::string nest(std::string_view open, std::string_view core, std::string_view close, size_t levels) {
    std::string out;
    out.reserve((open.size() + close.size()) * levels + core.size());
    for (size_t i = 0; i < levels; ++i) out += open;
    out += core;
    for (size_t i = 0; i < levels; ++i) out += close;
    return out;
}

struct Nesting {
    const char* label;
    const char* open;
    const char* core;
    const char* close;
    bool copies = false;  // nested chains copy operands: refused by the copy budget instead
};

constexpr Nesting kNestings[] = {
    {"lists", "[", "1", "]"},
    {"spread lists", "[*", "x", "]"},
    {"tuples", "tuple(", "1", ")"},
    {"bracket dicts", "{1: ", "2", "}"},
    {"dict constructors", "dict(a=", "1", ")"},
    {"calls", "f(", "x", ")"},
    {"keyword arguments", "f(k=", "x", ")"},
    {"method calls", "a.m(", "x", ")"},
    {"subscripts", "a[", "0", "]"},
    {"slices", "a[", "0", ":]"},
    {"negations", "-(", "x", ")"},
    {"sums", "1 + (", "x", ")"},
    {"comparisons", "1 < (", "x", ")"},
    {"comparison chains", "1 < (", "x", ") < 2", true},
    {"nots", "not (", "x", ")"},
    {"blocks", "{ ", "x", " }"},
    {"formatted strings", "f\"{", "x", "}\""},
    {"broadcast operands", "xs.[+ (", "1", ")]"},
};

// Within the IR limit, past it, at the syntax limit and far past that. Under the sanitizers
// "far past" is 10,000 levels, still over three times the syntax limit (the 20,000 levels of
// every construct were two thirds of this binary's time there); the paren case of
// ConversionDriver goes to 100,000 in every build.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kFarPastTheLimits = 10000;
#else
constexpr size_t kFarPastTheLimits = 20000;
#endif
static_assert(kFarPastTheLimits > 3 * morvel::frontend::kMaxSyntaxDepth);

TEST(NestingLimits, EveryRecursiveConstructEndsCleanly) {
    for (const Nesting& nesting : kNestings) {
        for (size_t levels : {size_t{300}, size_t{1200}, size_t{3000}, kFarPastTheLimits}) {
            const std::string source = nest(nesting.open, nesting.core, nesting.close, levels);
            Tree tree = parse(source);
            ASSERT_TRUE(tree);
            if (ts_node_has_error(ts_tree_root_node(tree.get()))) continue;  // the grammar's own limits
            const std::string result = convert_program(source);
            const bool converted = result.rfind("Program([", 0) == 0;
            const bool refused = result.rfind("error: Source nested too deeply: more than", 0) == 0 ||
                                 result.rfind("error: Source nested too deeply: the native stack ran out", 0) == 0 ||
                                 result.rfind("error: Program nested too deeply", 0) == 0 ||
                                 result.rfind("error: Comparison chain too large", 0) == 0;
            EXPECT_TRUE(converted || refused) << nesting.label << " x" << levels << ": " << result.substr(0, 200);
            // Past the IR limit nothing converts.
            if (levels > morvel::ir::kMaxIrDepth) {
                EXPECT_FALSE(converted) << nesting.label << " x" << levels;
            }
            if (levels == 300 && !nesting.copies) {
                EXPECT_TRUE(converted) << nesting.label << ": " << result.substr(0, 200);
            }
        }
    }
}

}  // namespace limits_test
