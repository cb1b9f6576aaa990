/*
 * Runs the graph passes one at a time and together through optimize, and compares the returned
 * counts, the remaining edges and the instruction tags with exact expectations. Small graphs come
 * from shaped(), which lays out blocks and edges directly, so a single rule can be isolated;
 * built() goes through the real builder where its block layout matters. The passes change the
 * graph in place, so the order of calls within a test is part of what it checks. Block 0 is the
 * entry in shaped graphs, and edges are named by their position in the edge list.
 */
#include "cfg/passes.h"

#include <gtest/gtest.h>

#include "cfg/analysis.h"
#include "cfg/builder.h"
#include "graph_helpers.h"

namespace cfg_test {
namespace passes_test {

using morvel::cfg::BlockId;
using morvel::cfg::ControlFlowGraph;
using morvel::cfg::EdgeKind;
using Strings = std::vector<std::string>;

// Rows are added in the order written, and that position becomes the edge's index in the successor
// and predecessor lists.
struct EdgeRow {
    BlockId from, to;
    EdgeKind kind;
};

// Blocks 0..n-1 (0 the entry; `exit` the exit block when given), instructions by tag.
ControlFlowGraph shaped(World& w, std::vector<std::vector<std::string>> contents, std::vector<EdgeRow> edges,
                        std::optional<BlockId> exit = std::nullopt) {
    ControlFlowGraph g;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // The edge rows and the entry refer to blocks by number, so this relies on add_block
        // handing out 0, 1, 2 and so on in call order.
        BlockId id = g.add_block("b" + std::to_string(i));
        for (auto& tag : contents[i]) g.blocks.at(id).instructions.push_back(*World::instruction(w.plain(tag)));
    }
    g.entry_block = 0;
    g.exit_block = exit;
    // Edges come last because both of their end blocks must exist to have the edge listed.
    for (auto& e : edges) g.add_edge(e.from, e.to, e.kind);
    return g;
}

ControlFlowGraph built(World& w, const std::vector<Node*>& ops) {
    FakeSource source;
    return build_graph(w.instructions(ops), "f", source).value();
}

constexpr EdgeKind U = EdgeKind::Unconditional;
constexpr EdgeKind F = EdgeKind::Fallthrough;
constexpr EdgeKind T = EdgeKind::ConditionalTrue;
constexpr EdgeKind X = EdgeKind::ConditionalFalse;

// One plain operation gives the entry and the exit joined by one edge. That looks like a straight
// line, but the exit block may not be absorbed, so even merging reports zero.
TEST(CfgPasses, NothingToDoChangesNothing) {
    World w;
    ControlFlowGraph g = built(w, {w.plain("x")});
    auto before = edge_list(g);
    EXPECT_EQ(morvel::cfg::eliminate_dead_code(g), 0u);
    EXPECT_EQ(morvel::cfg::merge_blocks(g), 0u);
    EXPECT_EQ(morvel::cfg::remove_empty_blocks(g), 0u);
    EXPECT_EQ(morvel::cfg::eliminate_constant_branches(g), 0u);
    auto counts = morvel::cfg::optimize(g);
    EXPECT_EQ(counts.dead_blocks + counts.merged + counts.empty_removed + counts.branches_eliminated, 0u);
    EXPECT_EQ(edge_list(g), before);
    EXPECT_EQ(g.blocks.size(), 2u);
}

TEST(CfgPasses, MergeJoinsAStraightLineIntoTheEntry) {
    World w;
    // Block 0 takes in 1 and then 2, which makes two merges. Block 3 is the exit and stays, and
    // the edge 2->3 lives on as 0->3 with its own kind.
    ControlFlowGraph g = shaped(w, {{"e"}, {"a"}, {"b"}, {}}, {{0, 1, U}, {1, 2, F}, {2, 3, U}}, 3);
    EXPECT_EQ(morvel::cfg::merge_blocks(g), 2u);
    EXPECT_EQ(tags(g.blocks.at(0)), (Strings{"e", "a", "b"}));
    EXPECT_EQ(edge_list(g), Strings{"0->3 unconditional"});
    expect_consistent(g);

    // The merged block branches as the absorbed one did, so it takes that block's condition.
    ControlFlowGraph branching = shaped(w, {{"e"}, {"h"}, {}, {}}, {{0, 1, U}, {1, 2, T}, {1, 3, X}});
    // The condition is set on block 1 only, so finding it on block 0 afterwards proves that it
    // moved with the merge.
    branching.blocks.at(1).terminator = *World::instruction(w.plain("cond"));
    EXPECT_EQ(morvel::cfg::merge_blocks(branching), 1u);
    ASSERT_TRUE(branching.blocks.at(0).terminator);
    EXPECT_EQ(tag_of(*branching.blocks.at(0).terminator), "cond");
}

TEST(CfgPasses, MergeRefusesJoinsEntriesExitsAndOtherEdgeKinds) {
    World w;
    struct Case {
        const char* name;
        ControlFlowGraph graph;
    };
    // Each graph leaves one rule to refuse the merge. In the last, block 0 has two edges out and
    // cannot absorb 1, while 1 has a single plain edge to 0, which has no other predecessor; only
    // being the entry protects it.
    Case cases[] = {
        // 2 has two predecessors.
        {"join", shaped(w, {{"e"}, {"a"}, {"m"}}, {{0, 1, T}, {0, 2, X}, {1, 2, U}})},
        // the successor is the exit block.
        {"exit", shaped(w, {{"e"}, {}}, {{0, 1, U}}, 1)},
        // the successor is the entry block.
        {"entry", shaped(w, {{"e"}, {"a"}}, {{0, 1, T}, {0, 1, X}, {1, 0, U}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(morvel::cfg::merge_blocks(c.graph), 0u);
    }
    for (EdgeKind kind : {T, X, EdgeKind::Exception, EdgeKind::Return, EdgeKind::Break, EdgeKind::Continue}) {
        // Block 2 is the exit, so the edge 1->2 can never merge and the count depends on the kind
        // of 0->1 alone.
        ControlFlowGraph g = shaped(w, {{"e"}, {"a"}, {}}, {{0, 1, kind}, {1, 2, U}}, 2);
        EXPECT_EQ(morvel::cfg::merge_blocks(g), 0u) << edge_kind_name(kind);
        // an empty block leaving by such an edge stays too
        ControlFlowGraph e = shaped(w, {{"e"}, {}, {"t"}}, {{0, 1, U}, {1, 2, kind}});
        EXPECT_EQ(morvel::cfg::remove_empty_blocks(e), 0u) << edge_kind_name(kind);
    }
}

TEST(CfgPasses, MergeAlsoDropsBlocksThatWereUnreachable) {
    World w;
    ControlFlowGraph g = shaped(w, {{"e"}, {"a"}, {"dead"}}, {{0, 1, U}});
    // The count covers merges only: block 1 is absorbed and counted, while block 2 disappears
    // without being counted.
    EXPECT_EQ(morvel::cfg::merge_blocks(g), 1u);
    EXPECT_EQ(g.blocks.size(), 1u);
}

TEST(CfgPasses, EmptyBlockBetweenTwoIsBypassed) {
    World w;
    ControlFlowGraph g = shaped(w, {{"p"}, {}, {"t"}}, {{0, 1, T}, {0, 2, X}, {1, 2, F}});
    EXPECT_EQ(morvel::cfg::remove_empty_blocks(g), 1u);
    // The bypassing edge keeps the kind of the edge that entered the empty block, not of the one
    // that left it. Otherwise 0->1 conditional_true followed by 1->2 fallthrough would lose the
    // branch's true side.
    EXPECT_EQ(edge_list(g), (Strings{"0->2 conditional_true", "0->2 conditional_false"}));
    EXPECT_EQ(g.blocks.count(1), 0u);
    expect_consistent(g);
}

TEST(CfgPasses, ConstantBranchCollapsesToOneEdgeAndDropsItsIf) {
    World w;
    // Both outcomes lead to block 1, so the condition no longer decides anything; the pair becomes
    // one edge and the trailing OpIf goes, while the ordinary instruction x stays.
    ControlFlowGraph g = shaped(w, {{"x"}, {"m"}}, {{0, 1, T}, {0, 1, X}});
    g.blocks.at(0).instructions.push_back(*World::instruction(w.op(code(morvel::ir::IROpCode::OpIf), nullptr, "if")));
    EXPECT_EQ(morvel::cfg::eliminate_constant_branches(g), 1u);
    EXPECT_EQ(edge_list(g), Strings{"0->1 unconditional"});
    EXPECT_EQ(g.blocks.at(1).predecessors.size(), 1u);
    EXPECT_EQ(tags(g.blocks.at(0)), Strings{"x"});
    expect_consistent(g);

    // Neither near miss may collapse: the first has a true and a false edge with different
    // targets, the second has one target but no true and false pair.
    ControlFlowGraph apart = shaped(w, {{"x"}, {}, {}}, {{0, 1, T}, {0, 2, X}});
    ControlFlowGraph mixed = shaped(w, {{"x"}, {}}, {{0, 1, T}, {0, 1, U}});
    EXPECT_EQ(morvel::cfg::eliminate_constant_branches(apart), 0u);
    EXPECT_EQ(morvel::cfg::eliminate_constant_branches(mixed), 0u);
    EXPECT_EQ(mixed.edges.size(), 2u);
}

TEST(CfgPasses, DeadCodeRemovesUnreachableBlocksAndTheirEdges) {
    World w;
    // Block 1 has an edge out but none in. Its edge must go with it, or block 2 would keep listing
    // a predecessor that no longer exists.
    ControlFlowGraph g = shaped(w, {{"e"}, {"u"}, {"t"}}, {{0, 2, U}, {1, 2, U}});
    EXPECT_EQ(morvel::cfg::eliminate_dead_code(g), 1u);
    EXPECT_EQ(edge_list(g), Strings{"0->2 unconditional"});
    expect_consistent(g);

    // A break outside any loop leaves the exit block without a path from the entry, so the exit
    // itself is removed as dead.
    ControlFlowGraph stray = built(w, {w.brk()});
    EXPECT_EQ(morvel::cfg::eliminate_dead_code(stray), 1u);
    EXPECT_EQ(stray.blocks.count(1), 0u);
    EXPECT_EQ(stray.exit_block, 1u);  // the id stays, naming no block
}

TEST(CfgPasses, OptimizeOnABuiltWhileRemovesOnlyTheLoopExit) {
    World w;
    // The layout is 0 entry, 1 exit, 2 header, 3 body and 4 loop exit. Block 4 is empty and gets
    // bypassed, turning 2->4->1 into 2->1. The header has two predecessors, 0 and 3, so it cannot
    // merge into the entry.
    ControlFlowGraph g = built(w, {w.while_op(w.plain("c"), w.block({w.plain("x")}))});
    auto counts = morvel::cfg::optimize(g);
    EXPECT_EQ(counts.dead_blocks, 0u);
    EXPECT_EQ(counts.merged, 0u);
    EXPECT_EQ(counts.empty_removed, 1u);
    EXPECT_EQ(counts.branches_eliminated, 0u);
    EXPECT_EQ(g.blocks.count(4), 0u);
    EXPECT_EQ(edge_list(g), (Strings{"0->2 fallthrough", "2->3 conditional_true", "2->1 conditional_false",
                                     "3->2 unconditional"}));
}

TEST(CfgPasses, OptimizeFoldsAnIfWithEmptyArmsIntoOneBlock) {
    World w;
    // x; if c {} else {}; y: both arms empty, so the branch collapses and everything merges.
    ControlFlowGraph g = built(w, {w.plain("x"), w.if_op(w.plain("c"), w.other(), w.none()), w.plain("y")});
    // Each pass makes room for the next: bypassing the two arms points both branch edges at the
    // block holding y, collapsing them leaves one edge, and only then can that block merge into
    // the entry.
    auto counts = morvel::cfg::optimize(g);
    EXPECT_EQ(counts.empty_removed, 2u);
    EXPECT_EQ(counts.branches_eliminated, 1u);
    EXPECT_EQ(counts.merged, 1u);
    EXPECT_EQ(tags(g.blocks.at(0)), (Strings{"x", "y"}));
    EXPECT_EQ(edge_list(g), Strings{"0->1 fallthrough"});
    expect_consistent(g);
}

TEST(CfgPasses, RelinkingKeepsEveryBlockAndSortsTheLists) {
    World w;
    ControlFlowGraph g = shaped(w, {{"e"}, {"a"}}, {{0, 1, U}, {1, 0, U}, {0, 1, U}});
    // The entry's list is put out of order, {2, 0}. No block is unreachable, yet the call must
    // rebuild the lists by edge index, and both parallel 0->1 edges must survive.
    std::swap(g.blocks.at(0).successors[0], g.blocks.at(0).successors[1]);
    morvel::cfg::remove_unreachable_blocks(g);
    EXPECT_EQ(g.blocks.size(), 2u);
    EXPECT_EQ(g.blocks.at(0).successors, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(g.edges.size(), 3u);
}

}  // namespace passes_test
}  // namespace cfg_test
