/*
 * Pins down how build_graph turns a list of operations into blocks and edges: ids, names, edge
 * order, where each operation lands, and what happens with malformed or too deeply nested input.
 * Each test makes nodes in a World, and most pass them through build(), which checks the graph's
 * consistency before the test compares edges and tags. Entry 0 and exit 1 come first, so
 * structures take ids from 2 upwards. The World is declared before the graph so that it outlives
 * it, because the graph's operands count references on nodes the World owns.
 */
#include "cfg/builder.h"

#include <gtest/gtest.h>

#include "graph_helpers.h"

namespace cfg_test {
namespace builder_test {

using morvel::cfg::build_graph;
using morvel::cfg::ControlFlowGraph;
using Strings = std::vector<std::string>;

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. The
// source lives only for this call, while the graph is returned to the caller.
ControlFlowGraph build(World& world, const std::vector<Node*>& ops) {
    FakeSource source;
    auto graph = build_graph(world.instructions(ops), "f", source);
    EXPECT_TRUE(graph.ok());
    expect_consistent(graph.value());
    return std::move(graph).value();
}

TEST(CfgBuild, IfBetweenTwoStatementsGivesBlocksInCreationOrder) {
    World w;
    Node* c = w.plain("c");
    Node* then_body = w.block({w.plain("a")});
    Node* else_body = w.block({w.plain("b")});
    ControlFlowGraph g = build(w, {w.plain("x"), w.if_op(c, then_body, else_body), w.plain("y")});
    EXPECT_EQ(edge_list(g), (Strings{"0->2 conditional_true", "0->3 conditional_false", "2->4 fallthrough",
                                     "3->4 fallthrough", "4->1 fallthrough"}));
    // The condition c is not listed among the instructions; it is kept apart as the block's
    // terminator.
    EXPECT_EQ(tags(g.blocks.at(0)), Strings{"x"});
    ASSERT_TRUE(g.blocks.at(0).terminator);
    EXPECT_EQ(tag_of(*g.blocks.at(0).terminator), "c");
    EXPECT_EQ(tags(g.blocks.at(2)), Strings{"a"});
    EXPECT_EQ(tags(g.blocks.at(3)), Strings{"b"});
    EXPECT_EQ(tags(g.blocks.at(4)), Strings{"y"});
    EXPECT_TRUE(g.blocks.at(1).instructions.empty());
    EXPECT_EQ(g.blocks.at(2).name, "if_then");
    EXPECT_EQ(g.blocks.at(3).name, "if_else");
    EXPECT_EQ(g.blocks.at(4).name, "if_merge");
}

TEST(CfgBuild, ListsWithoutStructureGiveTheEmptyGraph) {
    World w;
    // World::instructions drops nodes that are not operations, so build_graph receives an empty
    // list in both rounds.
    for (const std::vector<Node*>& ops : {std::vector<Node*>{}, std::vector<Node*>{w.other(), w.tuple({})}}) {
        ControlFlowGraph g = build(w, ops);
        EXPECT_EQ(g.blocks.size(), 2u);
        EXPECT_EQ(edge_list(g), Strings{"0->1 fallthrough"});
        EXPECT_EQ(g.blocks.at(0).name, "entry");
        EXPECT_EQ(g.blocks.at(1).name, "exit");
    }
}

TEST(CfgBuild, JumpsEndTheBlockAndDropWhatFollows) {
    World w;
    // The return edge is the only one: no fallthrough is added beside it, and x appears in no
    // block.
    ControlFlowGraph returned = build(w, {w.ret(), w.plain("x")});
    EXPECT_EQ(edge_list(returned), Strings{"0->1 return"});
    EXPECT_EQ(tags(returned.blocks.at(0)), Strings{"return"});

    // With no enclosing loop the break has no target, so the block ends without an edge and the
    // exit is never entered.
    ControlFlowGraph stray_break = build(w, {w.brk()});
    EXPECT_TRUE(stray_break.edges.empty());
    EXPECT_EQ(tags(stray_break.blocks.at(0)), Strings{"break"});
    EXPECT_TRUE(stray_break.blocks.at(1).predecessors.empty());
}

TEST(CfgBuild, WhileWithBreakMakesHeaderBodyExitAndNoBackEdgeFromTheBreak) {
    World w;
    // The None else still gets a block of its own, 6, so the false path runs 3->6->7 instead of
    // going straight to the merge.
    Node* loop = w.while_op(w.plain("c"), w.block({w.plain("x"), w.if_op(w.plain("d"), w.block({w.brk()}), w.none())}));
    ControlFlowGraph g = build(w, {loop});
    EXPECT_EQ(g.blocks.at(2).name, "while_header");
    EXPECT_EQ(tags(g.blocks.at(2)), Strings{"while"});
    EXPECT_EQ(tag_of(*g.blocks.at(2).terminator), "c");
    EXPECT_EQ(g.blocks.at(4).name, "while_exit");
    // 5 if_then (break), 6 if_else, 7 if_merge: only the merge closes the loop.
    EXPECT_EQ(edge_list(g), (Strings{"0->2 fallthrough", "2->3 conditional_true", "2->4 conditional_false",
                                     "3->5 conditional_true", "3->6 conditional_false", "5->4 break",
                                     "6->7 fallthrough", "7->2 unconditional", "4->1 fallthrough"}));
}

TEST(CfgBuild, BreaksAndContinuesTargetTheInnermostLoop) {
    World w;
    Node* inner = w.while_op(w.plain("c2"), w.block({w.brk()}));
    Node* outer = w.while_op(w.plain("c1"), w.block({inner, w.cont()}));
    ControlFlowGraph g = build(w, {outer});
    // outer 2/3/4, inner 5/6/7: the inner break leaves to 7, the continue after it goes to 2.
    EXPECT_EQ(edge_list(g), (Strings{"0->2 fallthrough", "2->3 conditional_true", "2->4 conditional_false",
                                     "3->5 fallthrough", "5->6 conditional_true", "5->7 conditional_false",
                                     "6->7 break", "7->2 continue", "4->1 fallthrough"}));
}

TEST(CfgBuild, IfWhoseBranchesReturnLeavesAnUnenteredMergeThatStillCollectsTheRest) {
    World w;
    ControlFlowGraph g = build(w, {w.if_op(w.plain("c"), w.block({w.ret()}), w.block({w.ret()})), w.plain("y")});
    // Neither branch falls through to the merge, yet it is created, takes y and is linked to the
    // exit.
    EXPECT_TRUE(g.blocks.at(4).predecessors.empty());
    EXPECT_EQ(tags(g.blocks.at(4)), Strings{"y"});
    EXPECT_EQ(edge_list(g).back(), "4->1 fallthrough");
}

TEST(CfgBuild, MatchMakesOneCaseBlockPerCase) {
    World w;
    ControlFlowGraph g = build(w, {w.match_op({w.block({w.plain("a")}), w.block({w.plain("b")}), w.other()})});
    // The merge is created before the cases, so case i has id 3 + i.
    EXPECT_EQ(g.blocks.at(2).name, "match_merge");
    EXPECT_EQ(g.blocks.at(3).name, "match_case_0");
    EXPECT_EQ(g.blocks.at(5).name, "match_case_2");
    EXPECT_EQ(tags(g.blocks.at(0)), Strings{"match"});
    // The third body is not an operation, yet its empty block 5 is still linked to the merge.
    // Block 0 has no edge straight to the merge for a subject that matches nothing.
    EXPECT_EQ(edge_list(g), (Strings{"0->3 conditional_true", "3->2 fallthrough", "0->4 conditional_true",
                                     "4->2 fallthrough", "0->5 conditional_true", "5->2 fallthrough",
                                     "2->1 fallthrough"}));
}

TEST(CfgBuild, ForLoopHasNoTerminatorAndKeepsItsRecordInTheHeader) {
    World w;
    ControlFlowGraph g = build(w, {w.for_op(w.block({w.plain("x")}))});
    EXPECT_EQ(g.blocks.at(2).name, "for_header");
    // A for operation carries a target and an iterable but no condition, so there is nothing to
    // use as terminator.
    EXPECT_FALSE(g.blocks.at(2).terminator);
    EXPECT_EQ(tags(g.blocks.at(2)), Strings{"for"});
    EXPECT_EQ(tags(g.blocks.at(3)), Strings{"x"});
}

TEST(CfgBuild, MisshapenOperandsAreSkippedNotFatal) {
    World w;
    // The operand is not a tuple at all, while bare_while below has a tuple that is too short.
    // Both still get their full set of blocks, without a condition or body contents.
    Node* bare_if = w.op(code(morvel::ir::IROpCode::OpIf), w.other("junk"));
    Node* opless_block = w.block({w.other("k"), w.none()});
    Node* bare_while = w.op(code(morvel::ir::IROpCode::OpWhile), w.tuple({}));
    ControlFlowGraph g = build(w, {bare_if, opless_block, bare_while});
    EXPECT_EQ(edge_list(g), (Strings{"0->2 conditional_true", "0->3 conditional_false", "2->4 fallthrough",
                                     "3->4 fallthrough", "4->5 fallthrough", "5->6 conditional_true",
                                     "5->7 conditional_false", "6->5 unconditional", "7->1 fallthrough"}));
    EXPECT_FALSE(g.blocks.at(0).terminator);
    EXPECT_TRUE(g.blocks.at(2).instructions.empty());
    EXPECT_EQ(tags(g.blocks.at(4)), Strings{"block"});  // a block of no operations stays whole
}

TEST(CfgBuild, UnreadableOperationsAreSkipped) {
    World w;
    Node* busy = w.plain("busy");
    busy->unreadable = true;
    // The unreadable operation sits inside a block, so it gets past World::instructions and is
    // skipped through FakeSource::as_instruction during the build.
    ControlFlowGraph g = build(w, {w.block({busy, w.plain("x")})});
    EXPECT_EQ(tags(g.blocks.at(0)), Strings{"x"});
}

TEST(CfgBuild, DeepNestingFailsInsteadOfExhaustingTheStack) {
    World w;
    Node* body = w.plain("x");
    // Five levels beyond the limit here and five short of it below, so the test does not depend on
    // exactly which level is counted first.
    for (int i = 0; i < morvel::cfg::kMaxNestingDepth + 5; ++i) body = w.block({body});
    FakeSource source;
    auto graph = build_graph(w.instructions({body}), "deep", source);
    ASSERT_FALSE(graph.ok());
    EXPECT_EQ(graph.error(), morvel::cfg::CfgError::NestingTooDeep);

    Node* fine = w.plain("y");
    for (int i = 0; i < morvel::cfg::kMaxNestingDepth - 5; ++i) fine = w.block({fine});
    EXPECT_TRUE(build_graph(w.instructions({fine}), "ok", source).ok());
}

TEST(CfgBuild, GraphReleasesEveryCountItTook) {
    World w;
    {
        ControlFlowGraph g =
            build(w, {w.plain("x"), w.while_op(w.plain("c"), w.block({w.if_op(w.plain("d"), w.plain("a"), w.plain("b"))}))});
        // Shows that the graph does hold counts, without which the zero below would prove nothing.
        EXPECT_GT(w.held(), 0);
    }
    EXPECT_EQ(w.held(), 0);
}

}  // namespace builder_test
}  // namespace cfg_test
