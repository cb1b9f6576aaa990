// Tail-position marking: which calls get `tail` for each construct, on hand-built trees.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../ir/ir_test_helpers.h"
#include "ir/ir_children.h"
#include "passes/tail_positions.h"

namespace tail_positions_test {

using namespace morvel::ir;
using namespace irt;

// A call of a plain name; the name identifies the call in the results.
IR c(const std::string& name) { return call(id(name)); }

// name -> tail flag of every call in the tree whose callee is an Identifier or Ref.
std::map<std::string, bool> call_flags(const IR& tree) {
    // The map is keyed by callee name, so two calls of the same name in one tree would overwrite
    // each other; the trees here give each call its own name. The explicit stack lets the walk
    // handle the 200000-level tree further down.
    std::map<std::string, bool> out;
    std::vector<const IR*> pending{&tree};
    while (!pending.empty()) {
        const IR* node = pending.back();
        pending.pop_back();
        if (node->is(IRKind::Call)) {
            // A call with a callee of another kind, such as a GetAttr, gets no entry, though its
            // children are still walked.
            const IR& func = node->call().func;
            if (func.is(IRKind::Identifier)) out[func.text()] = node->call().tail;
            if (func.is(IRKind::Ref)) out[func.ref().name] = node->call().tail;
        }
        // The pointers lead into the tree itself, which must stay alive and unmoved until the walk
        // ends.
        for_each_child(*node, [&](const IR& child) { pending.push_back(&child); });
    }
    return out;
}

struct Case {
    const char* name;
    IR tree;
    // The context handed to mark_tail_positions for the root: whether the tree as a whole stands
    // in tail position.
    bool in_tail;
    std::set<std::string> marked;  // every other call must end unmarked
};

std::vector<Case> cases() {
    std::vector<Case> out;
    auto add = [&](const char* name, IR tree, bool in_tail, std::set<std::string> marked) {
        out.push_back({name, std::move(tree), in_tail, std::move(marked)});
    };
    add("block in tail marks only its last statement", op(IROpCode::OpBlock, c("a"), c("b"), c("c")), true, {"c"});
    add("block outside tail marks nothing", op(IROpCode::OpBlock, c("a"), c("b"), c("c")), false, {});
    // OpIf reads its first argument as the branches and its second as the else body. A third
    // argument, "extra" here, is walked outside tail position.
    add("if bodies and else in tail, conditions not",
        op(IROpCode::OpIf, tuple(tuple(c("c1"), c("b1")), tuple(c("c2"), c("b2"))), c("else"), c("extra")), true,
        {"b1", "b2", "else"});
    add("if branches in a list", op(IROpCode::OpIf, list(tuple(c("c1"), c("b1")))), true, {"b1"});
    // Only a pair counts as (condition, body). The first branch has three parts, so even b1 stays
    // unmarked, while the well-formed pair beside it still marks b2.
    add("a branch of three is walked whole with false",
        op(IROpCode::OpIf, tuple(tuple(c("c1"), c("b1"), c("x1")), tuple(c("c2"), c("b2")))), true, {"b2"});
    // Without a tuple or list of branches the first argument gets false, but the else body is
    // judged by its position alone and keeps the flag.
    add("if whose first argument is no branch list", op(IROpCode::OpIf, c("cond"), c("else")), true, {"else"});
    add("if outside tail", op(IROpCode::OpIf, tuple(tuple(c("c1"), c("b1"))), c("else")), false, {});
    // A case needs at least three parts, and the third is the body. The fourth part x2 is left
    // unmarked, and body3 is too, because in a case of two parts it sits where the guard belongs.
    add("match case bodies in tail, scrutinee patterns guards not",
        op(IROpCode::OpMatch, c("subject"),
           list(tuple(c("p1"), c("g1"), c("body1")), tuple(c("p2"), c("g2"), c("body2"), c("x2")),
                tuple(c("p3"), c("body3")))),
        true, {"body1", "body2"});
    add("match with a case list of another kind", op(IROpCode::OpMatch, c("subject"), c("cases")), true, {});
    add("return in tail", op(IROpCode::OpReturn, c("r1"), c("r2")), true, {"r1", "r2"});
    add("return outside tail", op(IROpCode::OpReturn, c("r")), false, {});
    // The root is outside tail position, but the second argument of FnDef starts again with true.
    // From there the block passes it to its last statement, the return, and so to "last"; "first"
    // and the third argument "other" get false.
    add("function body starts a tail context",
        op(IROpCode::FnDef, id("f"), op(IROpCode::OpBlock, c("first"), op(IROpCode::OpReturn, c("last"))), c("other")),
        false, {"last"});
    // The outer call is marked through the root's own flag. Its argument gets false, yet the
    // lambda sets true afresh for its body, so "inner" is marked as well.
    add("lambda body is in tail position even as an argument",
        call(id("outer"), op(IROpCode::OpLambda, list(), c("inner"))), true, {"outer", "inner"});
    add("definition with one argument marks nothing", op(IROpCode::FnDef, c("only")), true, {});
    add("loops never pass the flag", op(IROpCode::OpWhile, c("cond"), op(IROpCode::OpBlock, c("body"))), true, {});
    add("call arguments are not in tail", call(id("f"), c("g")), true, {"f"});
    add("callee by Ref is marked", call(ref("h", 0, 1)), true, {"h"});
    // OpReturn hands its flag to positional arguments, but a keyword value gets false even there.
    add("keyword values are never in tail", with_kwarg(op(IROpCode::OpReturn), "k", c("kw")), true, {});
    add("collections pass false", op(IROpCode::OpReturn, list(c("item"))), true, {});
    add("a top-level program marks nothing", program(c("a"), c("b")), false, {});
    // The function body starts with true, and the block's last statement, the OpIf, inherits it.
    // One way leads through the branch body and its return to y, the other through the else body
    // and the match case to z; test, x and m stay unmarked.
    add("nested tail contexts",
        op(IROpCode::FnDef, id("f"),
           op(IROpCode::OpBlock,
              op(IROpCode::OpIf, tuple(tuple(c("test"), op(IROpCode::OpBlock, c("x"), op(IROpCode::OpReturn, c("y"))))),
                 op(IROpCode::OpMatch, c("m"), tuple(tuple(IR::pattern_wildcard(), IR::none(), c("z"))))))),
        false, {"y", "z"});
    return out;
}

TEST(TailPositions, WhichCallsAreMarked) {
    // The reference is not const because the tree is moved into the pass; the name and the marked
    // set are still read afterwards.
    for (auto& k : cases()) {
        auto before = call_flags(k.tree);
        IR result = mark_tail_positions(std::move(k.tree), k.in_tail);
        auto after = call_flags(result);
        // Equal sizes show that the pass lost no call, so the loop below cannot succeed merely
        // because an entry is absent.
        ASSERT_EQ(after.size(), before.size()) << k.name;
        for (const auto& [name, tail] : after) EXPECT_EQ(tail, k.marked.count(name) == 1) << k.name << ": " << name;
    }
}

TEST(TailPositions, CallsThroughAttributesAreNeverMarked) {
    IR method = call(op(IROpCode::GetAttr, id("obj"), s("m")));
    // The call is the root and the context is true, so only its GetAttr callee keeps it unmarked.
    // The flag is read directly because call_flags skips such callees.
    IR result = mark_tail_positions(std::move(method), true);
    EXPECT_FALSE(result.call().tail);
}

// The marked call is the first of two statements, so it is outside tail position. The pass must
// write false over an old flag, not just add true where it applies; otherwise a tree marked
// earlier would keep outdated marks.
TEST(TailPositions, AMarkedCallOutOfTailPositionIsCleared) {
    IR marked = call(id("f"));
    marked.call().tail = true;
    IR result = mark_tail_positions(op(IROpCode::OpBlock, std::move(marked), IR::none()), true);
    EXPECT_FALSE(result.op().args[0].call().tail);
}

TEST(TailPositions, OpsKeepTheirOwnFlagAndContainersTheirKind) {
    // The OpIf itself starts with its tail flag set, and its branches sit in a List. The pass runs
    // with false, yet that flag must survive and the List must not turn into a Tuple.
    IR tree = op_at(IROpCode::OpIf, 0, 0, true, list(tuple(ref("c"), c("b"))));
    IR result = mark_tail_positions(std::move(tree), false);
    EXPECT_TRUE(result.op().tail);
    EXPECT_TRUE(result.op().args[0].is(IRKind::List));
    // An empty block has no last statement to mark and must come back equal.
    EXPECT_TRUE(IrEqual(mark_tail_positions(op(IROpCode::OpBlock), true), op(IROpCode::OpBlock)));
}

TEST(TailPositions, PatternsAreNotEntered) {
    IR inside = call(id("p"));
    // The flag is set beforehand so that a visit would show: with the context false, a pass that
    // entered the pattern would clear it.
    inside.call().tail = true;
    IR tree = op(IROpCode::OpBlock, IR::make_pattern_literal(std::move(inside)));
    IR result = mark_tail_positions(std::move(tree), false);
    EXPECT_TRUE(result.op().args[0].pattern_literal().call().tail);
}

TEST(TailPositions, DeepBlocksNeedNoNativeRecursion) {
    IR tree = c("innermost");
    // Each block holds the previous tree as its last statement, so the flag has to travel through
    // all 200000 levels to reach the innermost call.
    for (int k = 0; k < 200000; ++k) tree = op(IROpCode::OpBlock, IR::none(), std::move(tree));
    IR result = mark_tail_positions(std::move(tree), true);
    EXPECT_EQ(call_flags(result).at("innermost"), true);
    // A second run over the marked tree, now through mark_tail_calls with false, must clear the
    // mark at the same depth.
    EXPECT_EQ(call_flags(mark_tail_calls(std::move(result), false)).at("innermost"), false);
}

}  // namespace tail_positions_test
