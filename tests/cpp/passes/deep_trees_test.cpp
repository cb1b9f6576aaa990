// Trees far deeper than any the front end builds go through every pass and the whole analysis
// without native recursion (a recursive walk would overflow the stack here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/ir_children.h"
#include "ir/ir_tree_ops.h"
#include "passes/analyzer.h"
#include "passes/block_flattening.h"
#include "passes/constant_folding.h"
#include "passes/dead_code_elimination.h"
#include "passes/lower_builtins.h"
#include "passes/strength_reduction.h"
#include "semantic_test_helpers.h"

namespace {

using namespace st;
using namespace morvel::semantic;

constexpr int kDepth = 100000;

// 1 + (1 + (1 + ... + 1)) nested kDepth levels deep.
IR deep_sum() {
    IR tree = i(1);
    for (int k = 0; k < kDepth; ++k) tree = op(IROpCode::Add, i(1), std::move(tree));
    return tree;
}

// OpBlock [OpBlock [... [Ref x]]].
IR deep_blocks() {
    IR tree = ref("x");
    for (int k = 0; k < kDepth; ++k) tree = block(std::move(tree));
    return tree;
}

// if True { if True { ... x } }.
IR deep_ifs() {
    IR tree = ref("x");
    for (int k = 0; k < kDepth; ++k) tree = if_(branch(b(true), std::move(tree)));
    return tree;
}

// f(f(f(... typeof(x)))) inside nested lambdas whose bodies end in the call.
IR deep_calls() {
    IR tree = call_named("typeof", ref("x"));
    for (int k = 0; k < kDepth; ++k) tree = lambda(call_named("f", std::move(tree)));
    return tree;
}

TEST(DeepTrees, ConstantFoldingFoldsTheWholeChain) {
    EXPECT_EQ(dbg(constant_folding(deep_sum())), "Int(" + std::to_string(kDepth + 1) + ")");
}

TEST(DeepTrees, BlockFlatteningCollapsesTheChain) {
    EXPECT_EQ(dbg(block_flattening(deep_blocks())), dbg(block(ref("x"))));
}

TEST(DeepTrees, DeadCodeEliminationResolvesEveryIf) {
    EXPECT_EQ(dbg(dead_code_elimination(deep_ifs())), "Ref(\"x\", -1, -1)");
}

TEST(DeepTrees, StrengthReductionAndLoweringWalkEveryLevel) {
    IR chain = b(true);
    for (int k = 0; k < kDepth; ++k) chain = op(IROpCode::And, b(true), std::move(chain));
    EXPECT_EQ(dbg(strength_reduction(std::move(chain))), "Bool(true)");
    IR lowered = lower_builtin_calls(deep_calls());
    EXPECT_EQ(morvel::ir::ir_depth(lowered), static_cast<size_t>(2 * kDepth + 2));
}

TEST(DeepTrees, WholeAnalysis) {
    SemanticAnalyzer analyzer = new_optimizing_analyzer();
    auto folded = analyzer.analyze(program(deep_sum(), deep_blocks(), deep_ifs()));
    ASSERT_TRUE(folded);
    EXPECT_EQ(dbg(folded->ir), "Program([Int(" + std::to_string(kDepth + 1) + "), Ref(\"x\", -1, -1), Ref(\"x\", -1, -1)])");

    auto marked = analyzer.analyze(program(deep_calls()));
    ASSERT_TRUE(marked);
    // Every call ends a lambda body, so every one is marked.
    size_t calls = 0;
    size_t tails = 0;
    std::vector<const IR*> pending{&marked->ir};
    while (!pending.empty()) {
        const IR* node = pending.back();
        pending.pop_back();
        if (node->is(IRKind::Call)) {
            ++calls;
            tails += node->call().tail ? 1 : 0;
        }
        morvel::ir::for_each_child(*node, [&](const IR& child) { pending.push_back(&child); });
    }
    EXPECT_EQ(calls, static_cast<size_t>(kDepth));
    EXPECT_EQ(tails, static_cast<size_t>(kDepth));

    auto invalid = analyzer.analyze(program(block(deep_blocks(), pragma_at(7, "tco", i(1)))));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "@pragma:7 Pragma 'tco' requires True or False");
}

}  // namespace
