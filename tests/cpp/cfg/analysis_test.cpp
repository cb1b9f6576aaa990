/*
 * Checks dominator sets, immediate dominators, reachability and natural loops on three kinds of
 * graph: hand-written edge lists, graphs built from fake operations, and random ones.
 * compute_dominators stores its results in the blocks and detect_loops works from them, so the
 * tests call them in that order, and recompute after a pass has changed the edges. In graphs from
 * build_graph the entry is 0, the exit is 1 and structured blocks are numbered from 2, which is
 * where the literal ids in the expectations come from. The random test compares the results with a
 * brute-force path search.
 */
#include "cfg/analysis.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "cfg/builder.h"
#include "cfg/passes.h"
#include "graph_helpers.h"

namespace cfg_test {
namespace {

using morvel::cfg::BlockId;
using morvel::cfg::ControlFlowGraph;
using morvel::cfg::EdgeKind;
using Ids = std::set<BlockId>;

// A graph of blocks 0..n-1 with entry 0 and the given edges (no exit block).
ControlFlowGraph shaped(int blocks, std::vector<std::pair<BlockId, BlockId>> edges) {
    ControlFlowGraph g;
    // Edge lists name blocks by number, so this relies on ids being handed out as 0, 1, 2 in call
    // order.
    for (int i = 0; i < blocks; ++i) g.add_block("b" + std::to_string(i));
    g.entry_block = 0;
    for (auto [from, to] : edges) g.add_edge(from, to, EdgeKind::Unconditional);
    return g;
}

// The resulting ids are 0 entry, 1 exit, 2 while_header, 3 the body and 4 while_exit, with edges
// 0->2, 2->3, 2->4, 3->2 and 4->1.
ControlFlowGraph one_while(World& w) {
    FakeSource source;
    return build_graph(w.instructions({w.while_op(w.plain("c"), w.block({w.plain("x")}))}), "loop", source).value();
}

std::optional<BlockId> idom(const ControlFlowGraph& g, BlockId id) { return g.blocks.at(id).immediate_dominator; }

TEST(CfgDominators, SmallShapesGiveTheTextbookTree) {
    // Both expectation lists may be partial: the diamond, for example, checks the full dominator
    // set of block 3 alone. The graph is not const because the analysis writes into it.
    struct Case {
        const char* name;
        ControlFlowGraph graph;
        std::vector<std::pair<BlockId, Ids>> dominators;
        std::vector<std::pair<BlockId, BlockId>> idoms;
    };
    // chain 0 -> 1 -> 2; diamond 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3; loop 0 -> 1 -> 2 -> 1, 1 -> 3.
    Case cases[] = {
        {"chain", shaped(3, {{0, 1}, {1, 2}}), {{0, {0}}, {2, {0, 1, 2}}}, {{1, 0}, {2, 1}}},
        {"diamond", shaped(4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}), {{3, {0, 3}}}, {{1, 0}, {2, 0}, {3, 0}}},
        {"loop", shaped(4, {{0, 1}, {1, 2}, {2, 1}, {1, 3}}), {{2, {0, 1, 2}}}, {{2, 1}, {3, 1}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        morvel::cfg::compute_dominators(c.graph);
        for (auto& [id, want] : c.dominators) EXPECT_EQ(c.graph.blocks.at(id).dominators, want) << id;
        for (auto [id, want] : c.idoms) EXPECT_EQ(idom(c.graph, id), want) << id;
        // The entry's only dominator is itself, so it has no immediate one.
        EXPECT_FALSE(idom(c.graph, 0));
    }
}

TEST(CfgDominators, DominatedSetsAreTheChildrenInTheTree) {
    ControlFlowGraph chain = shaped(3, {{0, 1}, {1, 2}});
    morvel::cfg::compute_dominators(chain);
    // Block 0 also dominates 2, but only direct children belong here, so 2 is listed under 1.
    EXPECT_EQ(chain.blocks.at(0).dominated, Ids{1});
    EXPECT_EQ(chain.blocks.at(1).dominated, Ids{2});
    ControlFlowGraph diamond = shaped(4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    morvel::cfg::compute_dominators(diamond);
    // Block 3 hangs off 0, since the path through 1 avoids 2 and the path through 2 avoids 1.
    EXPECT_EQ(diamond.blocks.at(0).dominated, (Ids{1, 2, 3}));
}

TEST(CfgDominators, BuiltWhileLoopGivesItsDominatorTree) {
    World w;
    ControlFlowGraph g = one_while(w);
    morvel::cfg::compute_dominators(g);
    EXPECT_EQ(g.blocks.at(3).dominators, (Ids{0, 2, 3}));
    // The exit is reached only by 0->2->4->1. Body 3 is missing because the loop may run zero
    // times.
    EXPECT_EQ(g.blocks.at(1).dominators, (Ids{0, 1, 2, 4}));
    EXPECT_EQ(idom(g, 2), 0u);
    EXPECT_EQ(idom(g, 3), 2u);
    EXPECT_EQ(idom(g, 4), 2u);
    EXPECT_EQ(idom(g, 1), 4u);
    EXPECT_EQ(g.blocks.at(2).dominated, (Ids{3, 4}));
}

// Both branches return, so if_merge 4 has no way in. With no path from the entry to it, every
// block lies on all such paths, and the set holds every id.
TEST(CfgDominators, UnreachableBlocksKeepEveryIdAsDominators) {
    World w;
    FakeSource source;
    auto g = build_graph(w.instructions({w.if_op(w.plain("c"), w.block({w.ret()}), w.block({w.ret()}))}), "f", source)
                 .value();
    EXPECT_EQ(morvel::cfg::unreachable_blocks(g), Ids{4});
    morvel::cfg::compute_dominators(g);
    EXPECT_EQ(g.blocks.at(4).dominators, (Ids{0, 1, 2, 3, 4}));
}

TEST(CfgDominators, ARunAfterAPassForgetsTheOldTree) {
    World w;
    ControlFlowGraph g = one_while(w);
    morvel::cfg::compute_dominators(g);
    // Establishes that the old tree really held 4, so that its absence below shows the second run
    // started afresh.
    ASSERT_EQ(g.blocks.at(2).dominated, (Ids{3, 4}));
    morvel::cfg::remove_empty_blocks(g);  // while_exit 4 goes; the exit block now hangs off 2
    morvel::cfg::compute_dominators(g);
    EXPECT_EQ(g.blocks.at(2).dominated, (Ids{1, 3}));
    EXPECT_EQ(idom(g, 1), 2u);
}

TEST(CfgReachability, FollowsSuccessorsFromTheEntryOnly) {
    World w;
    FakeSource source;
    auto stray = build_graph(w.instructions({w.brk()}), "f", source).value();
    // A break outside a loop gets no outgoing edge, which cuts the exit off from the entry.
    EXPECT_EQ(morvel::cfg::reachable_blocks(stray), Ids{0});
    EXPECT_EQ(morvel::cfg::unreachable_blocks(stray), Ids{1});
    ControlFlowGraph no_entry = shaped(2, {{0, 1}});
    no_entry.entry_block.reset();
    EXPECT_TRUE(morvel::cfg::reachable_blocks(no_entry).empty());
    EXPECT_EQ(morvel::cfg::unreachable_blocks(no_entry), (Ids{0, 1}));
    morvel::cfg::compute_dominators(no_entry);
    // Without an entry the sets stay empty, unlike those of unreachable blocks in a graph that has
    // one.
    EXPECT_TRUE(no_entry.blocks.at(1).dominators.empty());
}

TEST(CfgLoops, BackEdgesGiveTheirNaturalLoops) {
    World w;
    ControlFlowGraph g = one_while(w);
    EXPECT_TRUE(morvel::cfg::detect_loops(g).empty());  // no dominators computed yet
    morvel::cfg::compute_dominators(g);
    auto loops = morvel::cfg::detect_loops(g);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].header, 2u);
    // The back edge is 3->2, because 2 dominates 3. Block 4 leaves the loop and cannot get back to
    // 3, so it is not a member.
    EXPECT_EQ(loops[0].blocks, (std::vector<BlockId>{2, 3}));
}

TEST(CfgLoops, NestedLoopsSelfLoopsAndTwoEntryCycles) {
    // outer 1 -> 2 -> 3 -> 2 (inner), 3 -> 4 -> 1; two back edges to 1 from 4 and 2's continue 5.
    ControlFlowGraph nested = shaped(6, {{0, 1}, {1, 2}, {2, 3}, {3, 2}, {3, 4}, {4, 1}, {2, 5}, {5, 1}});
    morvel::cfg::compute_dominators(nested);
    auto loops = morvel::cfg::detect_loops(nested);
    // There is one loop per back edge, not per header: 4->1 and 5->1 share header 1 yet stay
    // separate.
    ASSERT_EQ(loops.size(), 3u);
    EXPECT_EQ(loops[0].header, 2u);
    EXPECT_EQ(loops[0].blocks, (std::vector<BlockId>{2, 3}));
    EXPECT_EQ(loops[1].header, 1u);
    EXPECT_EQ(loops[1].blocks, (std::vector<BlockId>{1, 2, 3, 4}));
    EXPECT_EQ(loops[2].header, 1u);
    // Walking back from 5 reaches 2, and from there 3 through the inner edge 3->2, so 3 belongs
    // here although it does not lead straight to 5.
    EXPECT_EQ(loops[2].blocks, (std::vector<BlockId>{1, 2, 3, 5}));

    // A block dominates itself, so 1->1 counts as a back edge.
    ControlFlowGraph self = shaped(2, {{0, 1}, {1, 1}});
    morvel::cfg::compute_dominators(self);
    auto own = morvel::cfg::detect_loops(self);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].blocks, std::vector<BlockId>{1});

    // The cycle between 1 and 2 can be entered at either block, so neither dominates the other and
    // no edge qualifies as a back edge.
    ControlFlowGraph two_entries = shaped(3, {{0, 1}, {0, 2}, {1, 2}, {2, 1}});
    morvel::cfg::compute_dominators(two_entries);
    EXPECT_TRUE(morvel::cfg::detect_loops(two_entries).empty());
}

TEST(CfgLoops, EmptyBodyLoopBecomesASelfLoopAfterEmptyBlockRemoval) {
    World w;
    FakeSource source;
    // The body is not an operation, so block 3 stays empty. Removing it turns 2->3->2 into 2->2.
    auto g = build_graph(w.instructions({w.while_op(w.plain("c"), w.other())}), "f", source).value();
    morvel::cfg::remove_empty_blocks(g);
    morvel::cfg::compute_dominators(g);
    auto loops = morvel::cfg::detect_loops(g);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].header, 2u);
    EXPECT_EQ(loops[0].blocks, std::vector<BlockId>{2});
}

}  // namespace
}  // namespace cfg_test

namespace cfg_test {
namespace {

// Whether `target` is reachable from the entry with block `removed` taken out.
bool reaches_without(const ControlFlowGraph& g, BlockId target, BlockId removed) {
    std::set<BlockId> seen{0};
    std::vector<BlockId> stack{0};
    // Every path starts at the entry, so with it removed nothing is reachable, and block 0
    // dominates every reachable block.
    if (removed == 0) return false;
    while (!stack.empty()) {
        BlockId id = stack.back();
        stack.pop_back();
        if (id == target) return true;
        for (std::size_t index : g.blocks.at(id).successors) {
            BlockId to = g.edges[index].to;
            // The insert result keeps a visited block from being pushed again, which ends the walk
            // on cycles.
            if (to != removed && seen.insert(to).second) stack.push_back(to);
        }
    }
    return false;
}

// Random graphs of 2 to 71 blocks. Under the sanitizers a third as many: every round draws from
// the same sizes and shapes, so a fault in the analysis's memory use (a block table read past
// its end, a set used after a graph is rebuilt) shows in any of them, and the check of the
// algorithm against the definition (on unoptimised test code, most of the time there) keeps its
// 300 rounds in the normal build.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomDominatorRounds = 100;
#else
constexpr int kRandomDominatorRounds = 300;
#endif

TEST(CfgDominators, RandomGraphsAgreeWithTheDefinition) {
    // The fixed seed repeats the same draws on each run, so the round printed by a failure can be
    // replayed.
    std::mt19937 rng(77);
    for (int round = 0; round < kRandomDominatorRounds; ++round) {
        int n = 2 + static_cast<int>(rng() % 70);
        std::vector<std::pair<BlockId, BlockId>> edges;
        int count = static_cast<int>(rng() % (3 * n));
        // Self-loops, duplicate edges and edges into the entry can all come up. For n = 2 there
        // are 0 to 5 edges.
        for (int i = 0; i < count; ++i) edges.emplace_back(rng() % n, rng() % n);
        ControlFlowGraph g = shaped(n, edges);
        morvel::cfg::compute_dominators(g);
        std::set<BlockId> reachable = morvel::cfg::reachable_blocks(g);
        for (BlockId b : reachable) {
            const auto& doms = g.blocks.at(b).dominators;
            for (BlockId d = 0; d < static_cast<BlockId>(n); ++d) {
                // By definition d dominates b when b can no longer be reached once d is taken out.
                bool expected = d == b || !reaches_without(g, b, d);
                ASSERT_EQ(doms.count(d) != 0, expected) << "round " << round << " block " << b << " candidate " << d;
            }
            if (b == 0) continue;
            ASSERT_TRUE(g.blocks.at(b).immediate_dominator) << round;
            BlockId parent = *g.blocks.at(b).immediate_dominator;
            // The strict dominators of a block form a chain ending in its parent, so the parent's
            // own set must equal them. In 0->1->2, block 2 has {0, 1, 2}; without 2 that is {0,
            // 1}, the set of block 1.
            std::set<BlockId> strict = doms;
            strict.erase(b);
            EXPECT_EQ(g.blocks.at(parent).dominators, strict);
            EXPECT_EQ(g.blocks.at(parent).dominated.count(b), 1u);
        }
        for (auto& [id, block] : g.blocks) {
            if (reachable.count(id) == 0) {
                EXPECT_EQ(block.dominators.size(), static_cast<std::size_t>(n));
            }
        }
    }
}

}  // namespace
}  // namespace cfg_test
