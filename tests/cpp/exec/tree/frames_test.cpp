// Frames: declaring, shadowing, popping, tokens and the visible order of the bindings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scope_testing.h"

namespace {

using namespace scope_testing;
using namespace morvel::scope;
using Names = std::vector<std::string>;

// The global frame counts towards the depth and already holds token 1, so a fresh scope reads
// depth 1 and the first pushed frame gets token 2.
TEST(ScopeFrames, NewScopeHasOnlyTheGlobalFrame) {
    Scope scope;
    EXPECT_EQ(scope.depth(), 1u);
    EXPECT_EQ(scope.innermost().token, 1u);
    EXPECT_TRUE(scope.symbols().empty());
    EXPECT_TRUE(introduced(scope).empty());
    scope_pop_frame(scope);  // the global frame stays
    EXPECT_EQ(scope.depth(), 1u);
}

// The inner frame records both names it declares. For "a" the record carries the outer value 1,
// which the pop puts back; "b" had no outer value, so the pop takes its binding out of the table.
TEST(ScopeFrames, PopRestoresShadowedBindingsAndUnbindsNewOnes) {
    Scope scope;
    declare(scope, "a", 1);
    scope_push_frame(scope);
    declare(scope, "a", 2);
    declare(scope, "b", 3);
    EXPECT_EQ(lookup(scope, "a"), 2);
    EXPECT_EQ(introduced(scope), (Names{"a", "b"}));
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "a"), 1);
    EXPECT_EQ(lookup(scope, "b"), std::nullopt);
    // A failed resolve leaves a Python exception pending. take_error reads and clears it, so it
    // does not leak into later Python calls.
    auto resolved = scope_resolve(scope.symbols(), name("b"));
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(take_error(), "NameError: name 'b' is not defined");
}

// The second declaration replaces the binding but must not touch the record: the shadow still
// holds 1. Were 2 recorded in its place, the pop would bring back a value of the frame being left.
TEST(ScopeFrames, DeclaringTwiceInOneFrameKeepsTheFirstShadow) {
    Scope scope;
    declare(scope, "x", 1);
    scope_push_frame(scope);
    declare(scope, "x", 2);
    declare(scope, "x", 3);
    EXPECT_EQ(introduced(scope), (Names{"x"}));
    EXPECT_EQ(lookup(scope, "x"), 3);
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "x"), 1);
}

TEST(ScopeFrames, TokensIncreaseAndAreNeverGivenTwice) {
    Scope scope;
    std::vector<std::uint64_t> tokens;
    scope_push_frame(scope);
    tokens.push_back(scope.innermost().token);
    scope_push_frame(scope);
    tokens.push_back(scope.innermost().token);
    // Popping the frame with token 3 does not free that number; the next push gets 4.
    scope_pop_frame(scope);
    scope_push_frame(scope);
    tokens.push_back(scope.innermost().token);
    scope_pop_frame(scope);
    scope_pop_frame(scope);
    EXPECT_EQ(tokens, (std::vector<std::uint64_t>{2, 3, 4}));
    // The global frame keeps its own token, while the counter stays at the last one given out.
    EXPECT_EQ(scope.innermost().token, 1u);
    EXPECT_EQ(scope.token_counter(), 4u);
}

// Binding appends, rebinding keeps the place, removal moves the last entry into the hole, and
// restored names come back at the end in recorded order.
TEST(ScopeFrames, TableOrderFollowsAppendSwapRemoveAndRestore) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> inner;  // declared in a pushed frame
        Names while_pushed;
        Names after_pop;
    };
    const Case cases[] = {
        {"rebinding keeps place, pop re-appends", {{"a", 9}}, {"a", "b", "c"}, {"c", "b", "a"}},
        {"new names append, pop swap-removes them", {{"d", 9}, {"e", 9}}, {"a", "b", "c", "d", "e"}, {"a", "b", "c"}},
        {"shadow and new mixed", {{"b", 9}, {"d", 9}}, {"a", "b", "c", "d"}, {"a", "c", "b"}},
    };
    // Traced for the mixed case: a, b, c, d loses "b", so "d" fills its place (a, d, c); removing
    // "d" moves "c" there (a, c); then the outer "b" is appended, giving a, c, b.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scope scope;
        for (const char* n : {"a", "b", "c"}) declare(scope, n, 1);
        scope_push_frame(scope);
        for (auto [n, v] : c.inner) declare(scope, n, v);
        EXPECT_EQ(names(scope), c.while_pushed);
        scope_pop_frame(scope);
        EXPECT_EQ(names(scope), c.after_pop);
        // The inner frames bind 9, so a value of 1 shows that the outer binding came back and not
        // just its name.
        for (const char* n : {"a", "b", "c"}) EXPECT_EQ(lookup(scope, n), 1);
    }
}

TEST(ScopeFrames, SetParamShadowsAndIsRecordedBelowTheGlobalFrame) {
    Scope scope;
    scope_set_param(scope, name("g"), number(1));
    EXPECT_TRUE(scope.innermost().params.empty());  // nothing recorded at depth 1
    declare(scope, "n", 1);
    scope_push_frame(scope);
    // Below the global frame the call saves the outer 1 as a declaration would and also lists the
    // name in the frame's params.
    scope_set_param(scope, name("n"), number(7));
    EXPECT_TRUE(scope.innermost().params.contains(name("n")));
    EXPECT_EQ(lookup(scope, "n"), 7);
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "n"), 1);
}

TEST(ScopeFrames, SetExistingUpdatesOnlyBoundNames) {
    Scope scope;
    // An unbound name gives false and stays unbound; the call does not create a binding.
    EXPECT_FALSE(scope_set_existing(scope, name("x"), number(1)));
    EXPECT_EQ(lookup(scope, "x"), std::nullopt);
    declare(scope, "x", 1);
    StrongRef no_captures = StrongRef::steal(PyDict_New());
    // Empty captures still open a boundary frame. An assign in such a frame would shadow the outer
    // value and be undone by the pop, while scope_set_existing writes through to it.
    ASSERT_TRUE(scope_push_frame_with_captures(scope, no_captures.get()).ok()) << take_error();
    EXPECT_TRUE(scope_set_existing(scope, name("x"), number(2)));
    EXPECT_TRUE(introduced(scope).empty());
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "x"), 2);  // nothing recorded for the boundary to undo
}

// Many nested frames, each shadowing the same name and adding one of its own: reads stay
// direct, and unwinding gives back every level in turn.
TEST(ScopeFrames, DeepFrameStacksUnwindLevelByLevel) {
    constexpr long kDepth = 5000;
    Scope scope;
    declare(scope, "x", -1);
    for (long level = 0; level < kDepth; ++level) {
        scope_push_frame(scope);
        declare(scope, "x", level);
        declare(scope, numbered("own", level).c_str(), level);
        if (level % 100 == 0) assign(scope, "x", level + 1);  // same frame: in place
    }
    EXPECT_EQ(scope.depth(), static_cast<std::size_t>(kDepth + 1));
    // "x" has one table entry however often it is shadowed, and each level adds one "own" name, so
    // the table holds 5001 entries.
    EXPECT_EQ(scope.symbols().size(), static_cast<std::size_t>(kDepth + 1));
    EXPECT_EQ(lookup(scope, "own0"), 0);
    // Each level is checked before its own pop, from the innermost outwards, so a wrong restore
    // shows at the level where it happens.
    for (long level = kDepth - 1; level >= 0; --level) {
        // Levels 0, 100, 200 and so on were assigned level + 1 after their declaration: level 200
        // reads 201, level 201 reads 201 as well.
        long expected = level % 100 == 0 ? level + 1 : level;
        ASSERT_EQ(lookup(scope, "x"), expected) << level;
        ASSERT_EQ(lookup(scope, numbered("own", level).c_str()), level);
        scope_pop_frame(scope);
        ASSERT_EQ(lookup(scope, numbered("own", level).c_str()), std::nullopt);
    }
    EXPECT_EQ(scope.depth(), 1u);
    EXPECT_EQ(names(scope), (Names{"x"}));
    EXPECT_EQ(lookup(scope, "x"), -1);
    // One token for the global frame and 5000 for the pushes; the pops do not lower the counter.
    EXPECT_EQ(scope.token_counter(), static_cast<std::uint64_t>(kDepth + 1));
}

TEST(ScopeFrames, ReusedFramesStartEmpty) {
    Scope scope;
    for (int round = 0; round < 3; ++round) {
        scope_push_frame(scope);
        EXPECT_TRUE(introduced(scope).empty());
        EXPECT_TRUE(scope.innermost().modified.empty());
        EXPECT_TRUE(scope.innermost().params.empty());
        EXPECT_FALSE(scope.innermost().capture_boundary);
        // Writing to the frame before its pop gives the second and third rounds something to find
        // if a reused frame kept old entries.
        assign(scope, "m", round);
        scope_set_param(scope, name("p"), number(round));
        scope_pop_frame(scope);
    }
}

}  // namespace
