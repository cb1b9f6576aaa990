// Random operation trees, well and badly shaped, through construction, every analysis and pass
// and both ways back: the graph stays consistent, nothing crashes, and every count is given back.
#include <gtest/gtest.h>

#include <random>

#include "cfg/analysis.h"
#include "cfg/builder.h"
#include "cfg/passes.h"
#include "cfg/reconstruct.h"
#include "cfg/text_output.h"
#include "graph_helpers.h"

namespace cfg_test {
namespace {

using morvel::ir::IROpCode;

// The seed fixes the stream of numbers, not the tree across toolchains: C++ leaves the evaluation
// order of the any() arguments open, and how uniform_int_distribution maps raw numbers is up to
// the standard library. Replay a failing seed with the same build.
class TreeMaker {
public:
    TreeMaker(World& world, unsigned seed) : w_(world), rng_(seed) {}

    // At depth 0 or below the roll covers only cases 0 to 3, which are leaves, so the recursion
    // ends. Plain operations own two of those cases and come up twice as often. Above that, a roll
    // of 13 reaches the default.
    Node* any(int depth) {
        int pick = roll(depth <= 0 ? 4 : 14);
        switch (pick) {
        case 0: return w_.other();
        case 1: return w_.none();
        case 2:
        case 3: return w_.plain("p");
        case 4: return w_.block(list(depth));
        case 5: return w_.if_op(any(depth - 1), any(depth - 1), roll(2) ? w_.none() : any(depth - 1));
        case 6: return w_.while_op(any(depth - 1), any(depth - 1));
        case 7: return w_.for_op(any(depth - 1));
        case 8: return w_.match_op(list(depth));
        case 9: return w_.ret();
        case 10: return w_.brk();
        case 11: return w_.cont();
        case 12: {  // a structured opcode over arbitrary operands
            static const IROpCode structured[] = {IROpCode::OpIf, IROpCode::OpWhile, IROpCode::OpFor,
                                                  IROpCode::OpMatch, IROpCode::OpBlock};
            // The operand may be a tuple of zero to three nodes or one bare node, so an OpIf can
            // arrive with no condition at all and construction must still succeed.
            return w_.op(code(structured[roll(5)]), roll(2) ? w_.tuple(list(depth)) : any(depth - 1));
        }
        default: return w_.tuple(list(depth));
        }
    }

    // Zero to three nodes, each one level shallower, so list(6) starts its elements at depth 5.
    std::vector<Node*> list(int depth) {
        std::vector<Node*> out(static_cast<std::size_t>(roll(4)));
        for (Node*& n : out) n = any(depth - 1);
        return out;
    }

    // Both bounds are inclusive, hence n - 1; n must be at least 1.
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

private:
    World& w_;
    std::mt19937 rng_;
};

TEST(CfgFuzz, RandomTreesSurviveEveryOperation) {
    for (unsigned seed = 0; seed < 1500; ++seed) {
        SCOPED_TRACE(seed);
        World w;
        TreeMaker maker(w, seed);
        {
            FakeSource source;
            auto built = morvel::cfg::build_graph(w.instructions(maker.list(6)), "fuzz", source);
            ASSERT_TRUE(built.ok());
            morvel::cfg::ControlFlowGraph g = std::move(built).value();
            expect_consistent(g);
            // Passes are drawn from the same generator as the tree and act on the same graph, so
            // later steps see what earlier ones left behind.
            for (int step = 0; step < 6; ++step) {
                switch (maker.roll(8)) {
                case 0: morvel::cfg::compute_dominators(g); break;
                case 1: morvel::cfg::merge_blocks(g); break;
                case 2: morvel::cfg::remove_empty_blocks(g); break;
                case 3: morvel::cfg::eliminate_constant_branches(g); break;
                case 4: morvel::cfg::eliminate_dead_code(g); break;
                case 5: morvel::cfg::optimize(g); break;
                case 6: morvel::cfg::remove_unreachable_blocks(g); break;
                default: (void)morvel::cfg::detect_loops(g); break;
                }
                expect_consistent(g);
                FakeFactory factory(w);
                auto rebuilt = morvel::cfg::reconstruct_structured(g, factory);
                ASSERT_TRUE(rebuilt.ok());
                (void)morvel::cfg::flatten(g);
                EXPECT_FALSE(morvel::cfg::dump_text(g).empty());
                EXPECT_EQ(morvel::cfg::dot_text(g).back(), '}');
            }
        }
        // The inner scope has closed, so graph, rebuilt operations and factory are gone and
        // nothing may still be held.
        ASSERT_EQ(w.held(), 0);
    }
}

}  // namespace
}  // namespace cfg_test
