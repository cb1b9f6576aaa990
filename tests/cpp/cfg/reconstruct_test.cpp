/*
 * Turns operation trees into graphs and back, and compares the results as compact text such as
 * "while(c){x}". built() makes the graph and rebuilt() runs reconstruct_structured with a fake
 * factory that creates the new operations; shape() then prints them, so structure is compared
 * rather than node identity. Further tests cover flatten, which lists instructions in visiting
 * order without rebuilding structure, and graphs already altered by passes. The World must outlive
 * the graphs and factories that draw on it.
 */
#include "cfg/reconstruct.h"

#include <gtest/gtest.h>

#include "cfg/builder.h"
#include "cfg/passes.h"
#include "graph_helpers.h"

namespace cfg_test {
namespace reconstruct_test {

using morvel::cfg::ControlFlowGraph;

// The check is EXPECT because gtest's ASSERT macros return without a value and so cannot be used
// in a function that returns a graph.
ControlFlowGraph built(World& w, const std::vector<Node*>& ops) {
    FakeSource source;
    auto g = build_graph(w.instructions(ops), "f", source);
    EXPECT_TRUE(g.ok());
    return std::move(g).value();
}

// A failed rebuild yields "<error>", so the caller's comparison fails with readable text as well.
std::string rebuilt(World& w, const ControlFlowGraph& g) {
    FakeFactory factory(w);
    auto ops = morvel::cfg::reconstruct_structured(g, factory);
    EXPECT_TRUE(ops.ok());
    return ops.ok() ? shape(*ops) : "<error>";
}

// Programs whose structure survives the round trip; each row is the source tree and the shape
// that comes back (if branches come back as one (condition, block) pair, a missing else as none).
TEST(CfgReconstruct, StructuredProgramsComeBackEquivalent) {
    World w;
    auto P = [&](const char* t) { return w.plain(t); };
    auto B = [&](std::vector<Node*> s) { return w.block(std::move(s)); };
    struct Case {
        const char* name;
        std::vector<Node*> program;
        const char* expected;
    };
    // The nested rows matter most: an inner branch or loop must stop at its own join or exit, so
    // that what follows, such as y after the inner if, lands in the outer body once and not inside
    // an arm.
    Case cases[] = {
        {"empty", {}, ""},
        {"plain", {P("x"), P("y")}, "x;y"},
        {"if example", {P("x"), w.if_op(P("c"), B({P("a")}), B({P("b")})), P("y")}, "x;if(c){a}else{b};y"},
        {"if without else", {w.if_op(P("c"), B({P("a")}), w.none()), P("y")}, "if(c){a};y"},
        {"while", {w.while_op(P("c"), B({P("x")}))}, "while(c){x}"},
        {"if inside while", {w.while_op(P("c"), B({P("x"), w.if_op(P("d"), B({P("a")}), B({P("b")})), P("y")})), P("z")},
         "while(c){x;if(d){a}else{b};y};z"},
        {"if then if inside while",
         {w.while_op(P("c"), B({w.if_op(P("d"), B({P("a")}), w.none()), w.if_op(P("e"), B({P("b")}), w.none())}))},
         "while(c){if(d){a};if(e){b}}"},
        {"while inside if inside while",
         {w.while_op(P("c"), B({w.if_op(P("d"), B({w.while_op(P("e"), B({P("a")}))}), B({P("b")})), P("y")}))},
         "while(c){if(d){while(e){a}}else{b};y}"},
        {"nested whiles", {w.while_op(P("c"), B({w.while_op(P("d"), B({P("a")})), P("b")})), P("z")},
         "while(c){while(d){a};b};z"},
        {"nested ifs", {w.if_op(P("c"), B({w.if_op(P("d"), B({P("a")}), B({P("b")}))}), B({P("e")})), P("z")},
         "if(c){if(d){a}else{b}}else{e};z"},
    };
    for (Case& c : cases) {
        ControlFlowGraph g = built(w, c.program);
        EXPECT_EQ(rebuilt(w, g), c.expected) << c.name;
    }
}

TEST(CfgReconstruct, JumpsInsideLoopsStayInsideTheirBranch) {
    World w;
    auto P = [&](const char* t) { return w.plain(t); };
    auto B = [&](std::vector<Node*> s) { return w.block(std::move(s)); };
    // The code after the loop must not be pulled into the branch that breaks out of it.
    ControlFlowGraph g = built(w, {w.while_op(P("c"), B({w.if_op(P("d"), B({P("a"), w.brk()}), w.none()), P("y")})), P("z")});
    EXPECT_EQ(rebuilt(w, g), "while(c){if(d){a;break}else{y}};z");
    // The same holds for continue: only the path through b reaches y, so both end up in the else
    // arm.
    ControlFlowGraph cont =
        built(w, {w.while_op(P("c"), B({w.if_op(P("d"), B({w.cont()}), B({P("b")})), P("y")})), P("z")});
    EXPECT_EQ(rebuilt(w, cont), "while(c){if(d){continue}else{b;y}};z");
}

TEST(CfgReconstruct, LoopsWithoutAWayBackStayLoops) {
    World w;
    auto P = [&](const char* t) { return w.plain(t); };
    auto B = [&](std::vector<Node*> s) { return w.block(std::move(s)); };
    // The body always leaves through break, so no edge returns to the header and a search for back
    // edges alone would find no loop here. The while must come back all the same.
    ControlFlowGraph breaking = built(w, {P("x"), w.while_op(P("c"), B({P("a"), w.brk()})), P("z")});
    EXPECT_EQ(rebuilt(w, breaking), "x;while(c){a;break};z");
    ControlFlowGraph returning = built(w, {w.while_op(P("c"), B({P("a"), w.ret()})), P("z")});
    EXPECT_EQ(rebuilt(w, returning), "while(c){a;return};z");
    // Merging pulls the header into the block before it; the loop keeps its condition.
    EXPECT_GE(morvel::cfg::merge_blocks(breaking), 1u);
    // Merging was possible because, without a way back, the header's only predecessor is the block
    // holding x. Block 0 now carries both x and the loop's condition, and the rebuild has to
    // separate them again.
    EXPECT_EQ(tag_of(*breaking.blocks.at(0).terminator), "c");
    EXPECT_EQ(rebuilt(w, breaking), "x;while(c){a;break};z");
}

TEST(CfgReconstruct, ForComesBackAsAlwaysTrueWhileAndNopsAreDropped) {
    World w;
    // A for gives the rebuild no condition to test, so the loop is written with a literal true.
    ControlFlowGraph g = built(w, {w.for_op(w.block({w.plain("x")}))});
    EXPECT_EQ(rebuilt(w, g), "while(true){x}");
    ControlFlowGraph nops = built(w, {w.plain("x"), w.op(code(morvel::ir::IROpCode::Nop), nullptr, "nop"), w.plain("y")});
    EXPECT_EQ(rebuilt(w, nops), "x;y");
    // Flatten lists instructions as they stand, so the nop dropped by the rebuild is still present
    // here.
    EXPECT_EQ(shape(morvel::cfg::flatten(nops)), "x;nop;y");
}

TEST(CfgReconstruct, BlockWithThreeSuccessorsEndsItsRegion) {
    World w;
    ControlFlowGraph g = built(w, {w.match_op({w.block({w.plain("a")}), w.block({w.plain("b")}), w.block({w.plain("c")})}),
                                   w.plain("z")});
    // A block with one or two ways out can be expressed as a sequence, an if or a while; with
    // three, the rebuild stops after the block's own instructions. Neither the arms nor z appear
    // in the result.
    EXPECT_EQ(rebuilt(w, g), "match");
}

TEST(CfgReconstruct, FactoryFailureEndsTheRebuild) {
    World w;
    ControlFlowGraph g = built(w, {w.while_op(w.plain("c"), w.block({w.if_op(w.plain("d"), w.block({w.plain("a")}), w.none())}))});
    // The failure point moves through the first four factory steps, so errors raised while making
    // inner operations are covered as well as outer ones. Each must surface as ObjectError, not as
    // a shortened program.
    for (int fail_at = 0; fail_at < 4; ++fail_at) {
        FakeFactory factory(w);
        factory.fail_at = fail_at;
        auto ops = morvel::cfg::reconstruct_structured(g, factory);
        ASSERT_FALSE(ops.ok()) << fail_at;
        EXPECT_EQ(ops.error(), morvel::cfg::CfgError::ObjectError);
    }
}

TEST(CfgFlatten, DepthFirstFromTheEntrySkippingTheExitAndTheUnreachable) {
    World w;
    ControlFlowGraph g = built(w, {w.plain("x"), w.if_op(w.plain("c"), w.block({w.plain("a")}), w.block({w.plain("b")})), w.plain("y")});
    // The true arm is followed to its end before the false arm starts, so y, which sits in the
    // join block, comes out before b.
    EXPECT_EQ(shape(morvel::cfg::flatten(g)), "x;a;y;b");
    ControlFlowGraph loop = built(w, {w.while_op(w.plain("c"), w.block({w.plain("x")}))});
    // The header holds the while operation itself as an instruction, and the body block follows,
    // so x shows up twice in the text.
    EXPECT_EQ(shape(morvel::cfg::flatten(loop)), "while(c){x};x");
    // Both arms return, which leaves y in a block that no path from the entry reaches.
    ControlFlowGraph dead = built(w, {w.if_op(w.plain("c"), w.block({w.ret()}), w.block({w.ret()})), w.plain("y")});
    EXPECT_EQ(shape(morvel::cfg::flatten(dead)), "return;return");
    ControlFlowGraph no_entry = built(w, {w.plain("x")});
    // Without an entry there is nowhere to start, and the result is empty although the blocks
    // still exist.
    no_entry.entry_block.reset();
    EXPECT_TRUE(morvel::cfg::flatten(no_entry).empty());
}

TEST(CfgReconstruct, OptimizedGraphsStillRebuild) {
    World w;
    ControlFlowGraph g = built(w, {w.plain("x"), w.while_op(w.plain("c"), w.block({w.plain("a")}))});
    // The header keeps two predecessors, the block with x and the body, so it is not merged and
    // only the empty block goes.
    EXPECT_EQ(morvel::cfg::optimize(g).empty_removed, 1u);  // the loop's exit block
    EXPECT_EQ(rebuilt(w, g), "x;while(c){a}");
}

}  // namespace reconstruct_test
}  // namespace cfg_test
