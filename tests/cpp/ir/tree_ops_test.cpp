// The node model and whole-tree operations: moves, keyword maps, clone_ir, ir_equal, the
// snapshot that answers ir_equal without a copy, map_children, ir_depth, and trees far deeper
// than any native stack would allow.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "ir/ir_binary.h"
#include "ir/ir_children.h"
#include "ir/ir_snapshot.h"
#include "ir_samples.h"
#include "ir_test_helpers.h"

namespace tree_ops_test {

using namespace morvel::ir;
using namespace irt;

// "k" + number, built without operator+ on a literal (g++ 12 gives a false -Wrestrict there).
std::string key(size_t number) {
    // Appending avoids the concatenation warned about above; key(7) gives "k7".
    std::string text = "k";
    text += std::to_string(number);
    return text;
}

// Returns the binary form of a tree. The tests use it as a fingerprint taken before and after an
// operation, so a change shows without relying on ir_equal.
ByteBuffer encoded(const IR& node) {
    ByteBuffer out;
    encode_ir(node, out);
    return out;
}

TEST(IrModel, NodesAreCompactAndMovesLeaveNone) {
    // Pins the node at 16 bytes. A new inline field that makes the node larger fails here.
    EXPECT_EQ(sizeof(IR), 16u);
    IR a = list(i(1), s("x"));
    IR b = std::move(a);
    // Reading the moved-from node is intended: a move has to leave it as None, a state that can
    // still be queried, destroyed or assigned to.
    EXPECT_TRUE(a.is(IRKind::None));
    ASSERT_TRUE(b.is(IRKind::List));
    EXPECT_EQ(b.items().size(), 2u);
    // Assigning a child over its own parent must not read freed memory.
    b = std::move(b.items()[1]);
    // b was the list [1, "x"] and is now its own second child. The assignment therefore has to
    // take the child out before it releases the list that holds it.
    ASSERT_TRUE(b.is(IRKind::String));
    EXPECT_EQ(b.text(), "x");
}

// The two position types use different defaults. A ref starts at -1 because 0 is a real offset, as
// in ref("x", 0, 1), while an operation without positions reads as 0 to 0 with tail false.
TEST(IrModel, PositionDefaultsAreUnknown) {
    IR o = op(IROpCode::Add);
    EXPECT_EQ(o.op().start_byte, 0u);
    EXPECT_EQ(o.op().end_byte, 0u);
    EXPECT_FALSE(o.op().tail);
    IR r = ref("x");
    EXPECT_EQ(r.ref().start, -1);
    EXPECT_EQ(r.ref().end, -1);
}

// Inserting an existing key overwrites the value in its old slot. After b=1, a=2, b=3 the map is
// [b=3, a=2], so its size is 2 and "b" still comes first.
TEST(Kwargs, KeepInsertionOrderAndReplaceInPlace) {
    Kwargs kw;
    kw.insert("b", i(1));
    kw.insert("a", i(2));
    kw.insert("b", i(3));
    ASSERT_EQ(kw.size(), 2u);
    EXPECT_EQ(kw[0].key, "b");
    EXPECT_EQ(kw[0].value.as_int(), 3);
    EXPECT_EQ(kw[1].key, "a");
    EXPECT_EQ(kw.find("a")->as_int(), 2);
    // A missing key gives a null pointer, so a caller has to test the result before dereferencing
    // it. The line above may skip that test because "a" was just inserted.
    EXPECT_EQ(kw.find("c"), nullptr);
}

TEST(Kwargs, FromEntriesRefusesRepeatedKeysAtAnySize) {
    // One tiny and one larger count, so a duplicate check that changes its method with the number
    // of entries is tested on both sides.
    for (size_t size : {2u, 40u}) {
        std::vector<KwEntry> unique, repeated;
        for (size_t k = 0; k < size; ++k) {
            unique.push_back({key(k), i(1)});
            // The last entry reuses key 0. Size 2 gives k0, k0, and size 40 gives k0 to k38 and
            // then k0 again. The repeated keys are as far apart as possible, so comparing only
            // neighbours would miss them.
            repeated.push_back({key(k == size - 1 ? 0 : k), i(1)});
        }
        EXPECT_TRUE(Kwargs::from_entries(std::move(unique)).has_value()) << size;
        // A repeated key yields no map at all, unlike insert, which replaces the earlier value.
        EXPECT_FALSE(Kwargs::from_entries(std::move(repeated)).has_value()) << size;
    }
}

TEST(CloneIr, CopiesEverySampleEquallyAndIndependently) {
    for (auto& sample : ir_samples()) {
        SCOPED_TRACE(sample.name);
        // Taken before the clone, so that damage done to the source by cloning it would show as
        // well.
        ByteBuffer before = encoded(sample.tree);
        IR copy = clone_ir(sample.tree);
        EXPECT_TRUE(IrEqual(copy, sample.tree));
        // ir_equal ignores keyword order and the sign of zero, so the encodings are compared in
        // addition.
        EXPECT_EQ(encoded(copy), before);
        // Changing the copy leaves the source untouched.
        for_each_child(copy, [](IR& child) { child = IR::make_int(999); });
        // The loop above overwrote the children in place, and this call rebuilds the copy from
        // transformed ones. If the copy shared a child with the source, one of the two changes
        // would appear in the source's encoding below.
        copy = map_children(std::move(copy), [](IR) { return IR::make_string("changed"); });
        EXPECT_EQ(encoded(sample.tree), before);
    }
}

TEST(CloneIr, KeepsKeywordOrderAndAbsentOptionals) {
    // The keys go in as "b" then "a", against alphabetical order, so a clone that sorted them
    // would be caught. An equality check could not catch it, because keyword order does not count
    // there.
    IR node = with_kwarg(with_kwarg(op(IROpCode::Call), "b", i(1)), "a", i(2));
    IR copy = clone_ir(node);
    EXPECT_EQ(copy.op().kwargs[0].key, "b");
    EXPECT_EQ(copy.op().kwargs[1].key, "a");
    // Only the operator is set. The absent target and operand must stay absent in the copy and not
    // turn into None nodes.
    BroadcastNode bc;
    bc.operator_ = id("f");
    IR broadcast = clone_ir(IR::make_broadcast(std::move(bc)));
    EXPECT_FALSE(broadcast.broadcast().target.has_value());
    EXPECT_FALSE(broadcast.broadcast().operand.has_value());
}

// A pair of trees and the verdict expected for it. One table drives both the ir_equal test and the
// IrSnapshot test, so a rule added here is checked for both.
struct EqualityCase {
    const char* name;
    IR a;
    IR b;
    bool equal;
};

std::vector<EqualityCase> equality_cases() {
    std::vector<EqualityCase> cases;
    // Takes the trees by value and moves them into the table, so a tree needed in two cases has to
    // be cloned first.
    auto add = [&](const char* name, IR a, IR b, bool equal) { cases.push_back({name, std::move(a), std::move(b), equal}); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Floats compare by IEEE rules even inside a larger tree, so ir_equal is not reflexive: a tree
    // that contains NaN differs from itself.
    add("nan is unequal to itself", program(f(nan)), program(f(nan)), false);
    add("zero equals negative zero", f(0.0), f(-0.0), true);
    add("int against float", i(1), f(1.0), false);
    add("op start differs", op_at(IROpCode::Add, 1, 5, false), op_at(IROpCode::Add, 2, 5, false), false);
    add("op end differs", op_at(IROpCode::Add, 1, 5, false), op_at(IROpCode::Add, 1, 6, false), false);
    add("op tail differs", op_at(IROpCode::Add, 1, 5, false), op_at(IROpCode::Add, 1, 5, true), false);
    add("op opcode differs", op(IROpCode::Add, i(1)), op(IROpCode::Sub, i(1)), false);
    add("op arg count differs", op(IROpCode::Add, i(1)), op(IROpCode::Add, i(1), i(1)), false);
    add("ref positions differ", ref("x", 0, 1), ref("x", 0, 2), false);
    add("ref names differ", ref("x"), ref("y"), false);
    // Keyword arguments are matched by key and not by position, unlike the sets, lists and dicts
    // further down.
    add("kwargs in another order", with_kwarg(with_kwarg(op(IROpCode::Add), "a", i(1)), "b", i(2)),
        with_kwarg(with_kwarg(op(IROpCode::Add), "b", i(2)), "a", i(1)), true);
    // Count and values agree here, so only looking up the key itself can tell the two maps apart.
    add("kwargs with one key different", with_kwarg(with_kwarg(op(IROpCode::Add), "a", i(1)), "b", i(2)),
        with_kwarg(with_kwarg(op(IROpCode::Add), "a", i(1)), "c", i(2)), false);
    add("kwargs value differs", with_kwarg(op(IROpCode::Add), "a", i(1)), with_kwarg(op(IROpCode::Add), "a", i(2)), false);
    {
        // The same two keyword rules with twenty entries, in case large maps are compared by
        // another method than small ones.
        IR big_a = op(IROpCode::Add), big_b = op(IROpCode::Add), big_c = op(IROpCode::Add);
        for (size_t k = 0; k < 20; ++k) {
            big_a.op().kwargs.insert(key(k), i(static_cast<int64_t>(k)));
            // Inserts from the back: k19=19 first and k0=0 last. The pairs equal those of big_a
            // and only their order differs.
            big_b.op().kwargs.insert(key(19 - k), i(static_cast<int64_t>(19 - k)));
            // Entry 7 gets the key k70 but keeps the value 7, so big_c differs from big_a in a
            // single key.
            big_c.op().kwargs.insert(key(k == 7 ? 70 : k), i(static_cast<int64_t>(k)));
        }
        // big_a is moved into the next case, so the case after it needs its own copy.
        IR big_a2 = clone_ir(big_a);
        add("many kwargs in another order", std::move(big_a), std::move(big_b), true);
        add("many kwargs with one key different", std::move(big_a2), std::move(big_c), false);
    }
    // The lambda sets the tail flag on an otherwise identical call, so the flag alone has to make
    // the difference.
    add("call tail differs", [] { IR c = call(id("f")); c.call().tail = true; return c; }(), call(id("f")), false);
    add("call callee differs", call(id("f")), call(id("g")), false);
    // Sets compare element by element in stored order, so {1, 2} and {2, 1} are different trees.
    add("set in another order", IR::make_set(node_list(i(1), i(2))), IR::make_set(node_list(i(2), i(1))), false);
    add("list in another order", list(i(1), i(2)), list(i(2), i(1)), false);
    {
        // Both dicts hold the pairs 1:2 and 3:4. Entries are compared in order, with no lookup by
        // key.
        std::vector<DictEntry> x, y;
        x.push_back({i(1), i(2)});
        x.push_back({i(3), i(4)});
        y.push_back({i(3), i(4)});
        y.push_back({i(1), i(2)});
        add("dict in another order", IR::make_dict(std::move(x)), IR::make_dict(std::move(y)), false);
    }
    add("list against tuple", list(i(1)), tuple(i(1)), false);
    // An absent variant and an empty one are distinct states, so treating a missing string as ""
    // would be wrong here.
    add("absent variant against empty variant", IR::make_pattern_struct({"P", std::nullopt, {}}),
        IR::make_pattern_struct({"P", std::string(), {}}), false);
    add("pattern struct fields differ", IR::make_pattern_struct({"P", std::nullopt, {"x"}}),
        IR::make_pattern_struct({"P", std::nullopt, {"y"}}), false);
    {
        // The operators are equal, so presence of the optional target alone has to decide the
        // result.
        BroadcastNode with, without;
        with.target = id("t");
        with.operator_ = id("f");
        without.operator_ = id("f");
        add("broadcast with and without target", IR::make_broadcast(std::move(with)), IR::make_broadcast(std::move(without)), false);
    }
    add("none equals none", IR::none(), IR::none(), true);
    add("wildcard equals wildcard", IR::pattern_wildcard(), IR::pattern_wildcard(), true);
    add("none against wildcard", IR::none(), IR::pattern_wildcard(), false);
    add("nested difference deep down", program(list(tuple(op(IROpCode::Add, i(1))))),
        program(list(tuple(op(IROpCode::Add, i(2))))), false);
    // The plain literal is read as a C string and ends at its zero byte, giving "a". The explicit
    // length on the right keeps three bytes, so a comparison that stops at the zero would wrongly
    // call them equal.
    add("strings compare bytes", s("a\0b"), s(std::string("a\0b", 3)), false);
    return cases;
}

TEST(IrEqual, FollowsTheFieldRules) {
    for (auto& c : equality_cases()) {
        EXPECT_EQ(ir_equal(c.a, c.b), c.equal) << c.name;
        // The swapped call checks symmetry. A keyword comparison that only looked up the left
        // side's keys could pass in one direction and fail in the other.
        EXPECT_EQ(ir_equal(c.b, c.a), c.equal) << c.name << " (swapped)";
    }
}

TEST(IrSnapshot, MatchesExactlyWhenIrEqualHolds) {
    for (auto& c : equality_cases()) {
        // The snapshot is built from one tree and then walked against the other, so both roles are
        // tried for each pair.
        EXPECT_EQ(IrSnapshot(c.a).matches(c.b), c.equal) << c.name;
        EXPECT_EQ(IrSnapshot(c.b).matches(c.a), c.equal) << c.name << " (swapped)";
    }
    // Every sample against a copy of itself and against every other sample.
    const std::vector<IrSample> samples = ir_samples();
    for (const IrSample& a : samples) {
        const IrSnapshot snapshot(a.tree);
        // The expected value is ir_equal of the tree with itself and not plain true, because a
        // sample holding NaN is unequal even to its own copy.
        EXPECT_EQ(snapshot.matches(clone_ir(a.tree)), ir_equal(a.tree, a.tree)) << a.name;
        for (const IrSample& b : samples) EXPECT_EQ(snapshot.matches(b.tree), ir_equal(a.tree, b.tree)) << a.name << " / " << b.name;
    }
}

TEST(IrSnapshot, RefusesTreesThatStopEarlyOrGoOn) {
    const IR longer = program(list(i(1), i(2)), ref("x"));
    const IR shorter = program(list(i(1), i(2)));
    // Covers both ways of running out: recorded data is left over when the tree ends first, and
    // the tree goes on when the recording ends first. Checking only what both have in common would
    // accept one of them.
    EXPECT_FALSE(IrSnapshot(longer).matches(shorter));
    EXPECT_FALSE(IrSnapshot(shorter).matches(longer));
    // The same texts split differently between a keyword key and its value.
    EXPECT_FALSE(IrSnapshot(with_kwarg(op(IROpCode::Add), "ab", s("c"))).matches(with_kwarg(op(IROpCode::Add), "a", s("bc"))));
    // The counterpart of the refusal above. "ab" with "c" and "a" with "bc" both join to "abc", so
    // texts must be kept apart by length or boundary, and the identical split still has to match.
    EXPECT_TRUE(IrSnapshot(with_kwarg(op(IROpCode::Add), "ab", s("c"))).matches(with_kwarg(op(IROpCode::Add), "ab", s("c"))));
}

TEST(IrEqual, KwargsEqualAlone) {
    Kwargs a, b;
    EXPECT_TRUE(kwargs_equal(a, b));
    a.insert("x", i(1));
    // One side has a key that the other, empty map lacks, so the sizes already differ.
    EXPECT_FALSE(kwargs_equal(a, b));
    b.insert("x", i(1));
    EXPECT_TRUE(kwargs_equal(a, b));
}

TEST(MapChildren, CallsTheTransformOncePerChildInVisitingOrder) {
    // The children of each tree are numbered 1, 2, 3 in the order they should be visited. That
    // order is positional arguments before keyword values, callee before arguments, each dict key
    // before its value, and target, operator, operand for a broadcast.
    std::vector<IR> trees;
    trees.push_back(with_kwarg(op(IROpCode::Add, i(1), i(2)), "k", i(3)));
    trees.push_back(with_kwarg(call(i(1), i(2)), "k", i(3)));
    {
        std::vector<DictEntry> entries;
        entries.push_back({i(1), i(2)});
        entries.push_back({i(3), i(4)});
        trees.push_back(IR::make_dict(std::move(entries)));
    }
    trees.push_back(IR::make_slice(i(1), i(2), i(3)));
    {
        BroadcastNode bc;
        bc.target = i(1);
        bc.operator_ = i(2);
        bc.operand = i(3);
        trees.push_back(IR::make_broadcast(std::move(bc)));
    }
    trees.push_back(IR::make_pattern_or(node_list(i(1), i(2))));
    for (auto& tree : trees) {
        SCOPED_TRACE(ir_debug_text(tree));
        // Has to be read before the tree is moved into map_children below.
        const size_t expected = child_count(tree);
        std::vector<int64_t> seen;
        IR result = map_children(std::move(tree), [&](IR child) {
            seen.push_back(child.as_int());
            return IR::make_int(child.as_int() * 10);
        });
        // Stops here on a wrong count, since the checks below only look at the children that were
        // actually seen.
        ASSERT_EQ(seen.size(), expected);
        for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], static_cast<int64_t>(k + 1));
        size_t k = 0;
        // Child 1 became 10, child 2 became 20 and so on. Finding them in the same order proves
        // that each result went back into the slot its child came from.
        for_each_child(result, [&](const IR& child) { EXPECT_EQ(child.as_int(), static_cast<int64_t>(++k * 10)); });
    }
}

TEST(MapChildren, LeavesChildlessNodesAloneWithoutCallingTheTransform) {
    for (auto& sample : ir_samples()) {
        if (child_count(sample.tree) != 0) continue;
        SCOPED_TRACE(sample.name);
        // map_children consumes its argument, so it gets a clone and the sample stays available
        // for the comparison.
        IR copy = clone_ir(sample.tree);
        bool called = false;
        IR result = map_children(std::move(copy), [&](IR child) {
            called = true;
            return child;
        });
        EXPECT_FALSE(called);
        EXPECT_EQ(encoded(result), encoded(sample.tree));
    }
}

TEST(MapChildren, KeepsEverythingButTheChildren) {
    // Positions, tail flag, opcode and keyword name all differ from their defaults, so dropping
    // one of them while rebuilding the node would show even though the transform changes nothing.
    IR node = with_kwarg(op_at(IROpCode::Sub, 4, 9, true, i(1)), "z", i(2));
    IR result = map_children(std::move(node), [](IR child) { return child; });
    EXPECT_TRUE(IrEqual(result, with_kwarg(op_at(IROpCode::Sub, 4, 9, true, i(1)), "z", i(2))));
}

TEST(IrDepth, CountsLevelsFromOne) {
    EXPECT_EQ(ir_depth(i(1)), 1u);
    EXPECT_EQ(ir_depth(list()), 1u);
    // The longest path is program, Add, list, tuple and the 2, which makes five levels. The
    // sibling 3 sits at level two and does not count further. An empty list is one level, like a
    // leaf.
    EXPECT_EQ(ir_depth(program(op(IROpCode::Add, i(1), list(tuple(i(2)))), i(3))), 5u);
}

// A chain of `depth` Not operations over an Eq comparison.
IR not_chain(size_t depth) {
    // Built from the inside out in a loop, so making the chain needs no recursion either. Each
    // step moves the tree so far under a new Not.
    IR node = op(IROpCode::Eq, ref("a"), ref("b"));
    for (size_t k = 0; k < depth; ++k) node = op(IROpCode::Not, std::move(node));
    return node;
}

TEST(DeepTrees, CopyCompareEncodeAndDestroyWithoutRecursion) {
    // A walk that used one native stack frame per level would need 200000 frames, which is what
    // each operation below has to avoid.
    constexpr size_t kDepth = 200000;
    IR tree = not_chain(kDepth);
    // The two extra levels are the Eq node and its refs under the Not chain.
    EXPECT_EQ(ir_depth(tree), kDepth + 2);
    IR copy = clone_ir(tree);
    EXPECT_TRUE(ir_equal(tree, copy));
    EXPECT_TRUE(IrSnapshot(tree).matches(copy));
    // Only the root changes, so the trees still agree in the 200001 levels below it.
    copy.op().tail = true;
    EXPECT_FALSE(ir_equal(tree, copy));
    EXPECT_FALSE(IrSnapshot(tree).matches(copy));
    ByteBuffer bytes;
    encode_ir(tree, bytes);
    // More than five bytes for each Not level, so output that was cut off part of the way down
    // would fail.
    EXPECT_GT(bytes.size(), kDepth * 5);
    EXPECT_EQ(ir_debug_text(tree).size(), ir_debug_text(copy).size() + 1);  // "false" vs "true"
    // A deep chain inside a wide parent, destroyed through a vector of siblings.
    std::vector<IR> wide;
    // The tree is moved into its new parent. When the scope ends, the parent has to tear down a
    // 200000-level child and a 1000-level sibling held in one vector, and the edited copy is
    // destroyed too.
    wide.push_back(std::move(tree));
    wide.push_back(not_chain(1000));
    IR parent = IR::make_program(std::move(wide));
}

}  // namespace tree_ops_test
