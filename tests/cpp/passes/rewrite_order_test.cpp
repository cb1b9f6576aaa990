// The iterative bottom-up rewrite every pass runs on: the rule sees the nodes in exactly the
// order a recursive post-order walk gives (children in visiting order, then the node), with
// its children already rewritten, across every kind that has children; and a chain far deeper
// than the native stack allows for recursion is rewritten too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ir/ir.h"
#include "ir/ir_children.h"
#include "ir/ir_debug_text.h"
#include "ir/ir_tree_ops.h"
#include "passes/rewrite.h"

namespace {

using morvel::ir::IR;
using morvel::ir::IROpCode;
using morvel::ir::IRKind;

// Every kind with children, nested into one another; the leaves are numbered 1 to 12 in the
// order they are made, which is not the visiting order (the dict's first key, 8, comes first).
IR tree_of_every_kind() {
    int64_t next = 0;
    auto leaf = [&] { return IR::make_int(++next); };
    morvel::ir::OpNode op;
    op.opcode = IROpCode::Add;
    op.args = morvel::ir::node_list(leaf(), IR::make_list(morvel::ir::node_list(leaf(), leaf())));
    op.kwargs.insert("k", IR::make_slice(leaf(), IR::none(), leaf()));
    morvel::ir::CallNode call;
    call.func = IR::make_ref("f");
    call.args = morvel::ir::node_list(IR::make_op(std::move(op)), IR::make_pattern_literal(leaf()));
    call.kwargs.insert("b", IR::make_dict({}));
    call.kwargs.insert("a", leaf());
    std::vector<morvel::ir::DictEntry> entries;
    entries.push_back({leaf(), IR::make_call(std::move(call))});
    entries.push_back({IR::make_string("s"), leaf()});
    morvel::ir::BroadcastNode broadcast;
    broadcast.target = leaf();
    broadcast.operator_ = IR::make_identifier("+");
    broadcast.operand = IR::make_tuple(morvel::ir::node_list(leaf()));
    return IR::make_program(morvel::ir::node_list(IR::make_dict(std::move(entries)),
                                                  IR::make_broadcast(std::move(broadcast)), leaf()));
}

// The rule of both walks: records what it sees, and doubles every Int.
struct RecordingRule {
    std::vector<std::string>* seen;
    IR operator()(IR node) const {
        seen->push_back(morvel::ir::ir_debug_text(node));
        if (node.is(IRKind::Int)) return IR::make_int(node.as_int() * 2);
        return node;
    }
};

IR recursive_rewrite(IR node, const RecordingRule& rule) {
    morvel::ir::for_each_child(node, [&](IR& child) { child = recursive_rewrite(std::move(child), rule); });
    return rule(std::move(node));
}

TEST(RewriteBottomUp, CallsTheRuleInRecursivePostOrderWithRewrittenChildren) {
    std::vector<std::string> iterative_seen;
    std::vector<std::string> recursive_seen;
    const IR iterative = morvel::ir::rewrite_bottom_up(tree_of_every_kind(), RecordingRule{&iterative_seen});
    const IR recursive = recursive_rewrite(tree_of_every_kind(), RecordingRule{&recursive_seen});
    EXPECT_EQ(iterative_seen, recursive_seen);
    EXPECT_TRUE(morvel::ir::ir_equal(iterative, recursive)) << morvel::ir::ir_debug_text(iterative);
    // The first leaf visited comes first, and the root, with every leaf doubled, last.
    ASSERT_EQ(iterative_seen.size(), 26u);
    EXPECT_EQ(iterative_seen.front(), "Int(8)");
    EXPECT_EQ(iterative_seen.back(), morvel::ir::ir_debug_text(iterative));
    EXPECT_NE(iterative_seen.back().find("Int(24)"), std::string::npos);
}

TEST(RewriteBottomUp, RewritesAChainDeeperThanRecursionCould) {
    constexpr size_t kDepth = 100000;
    IR chain = IR::make_int(1);
    for (size_t i = 0; i < kDepth; ++i) chain = IR::make_op(IROpCode::Neg, morvel::ir::node_list(std::move(chain)));
    size_t calls = 0;
    size_t ops_seen_before_leaf = 0;
    IR result = morvel::ir::rewrite_bottom_up(std::move(chain), [&](IR node) {
        ++calls;
        if (node.is(IRKind::Op) && calls == 1) ++ops_seen_before_leaf;
        if (node.is(IRKind::Int)) return IR::make_int(7);
        return node;
    });
    EXPECT_EQ(calls, kDepth + 1);
    EXPECT_EQ(ops_seen_before_leaf, 0u);
    EXPECT_EQ(morvel::ir::ir_depth(result), kDepth + 1);
    const IR* innermost = &result;
    while (innermost->is(IRKind::Op)) innermost = &innermost->op().args.front();
    EXPECT_EQ(innermost->as_int(), 7);
}

}  // namespace
