// Capture boundaries: which frame an assignment records itself in, how the boundary undoes it,
// and the write-back of captured variables into the closure's dict.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scope_testing.h"

namespace {

using namespace scope_testing;
using namespace morvel::scope;

// PyDict_SetItemString takes its own reference to the value, so v can let go of its reference
// after each round. Items keep the order of the list, which the test with a bad key relies on.
StrongRef dict_of(std::initializer_list<std::pair<const char*, long>> items) {
    StrongRef dict = StrongRef::steal(PyDict_New());
    for (auto [key, value] : items) {
        StrongRef v = number(value);
        EXPECT_EQ(PyDict_SetItemString(dict.get(), key, v.get()), 0);
    }
    return dict;
}

// The dict lends its reference here, so nothing is released. A missing key gives nullopt, which
// the tests use to show that no key was added.
std::optional<long> item(PyObject* dict, const char* key) { return number_of(PyDict_GetItemString(dict, key)); }

// A function of its own returning void, as ASSERT_TRUE requires. A failed assertion leaves this
// helper but not the calling test.
void push_capturing(Scope& scope, PyObject* captured) {
    ASSERT_TRUE(scope_push_frame_with_captures(scope, captured).ok()) << take_error();
}

// A scope built by a few steps, then asked where an assignment to `queried` would record.
struct BoundaryCase {
    const char* what;
    std::vector<std::string> steps;  // "x" declares x, "push", "capture" / "capture x" push a boundary, "=x" assigns x
    const char* queried;
    // Index of the boundary frame, with the global frame as 0; nullopt when no boundary has to
    // record the assignment. For "x", "capture", "push" the frames are 0, 1 and 2, and the answer
    // is 1.
    std::optional<std::size_t> expected;
};

TEST(ScopeCaptures, CaptureBoundaryForFindsTheInnermostBoundaryInsideTheListingFrame) {
    const BoundaryCase cases[] = {
        {"no boundary at all", {"x", "push"}, "x", std::nullopt},
        {"boundary between here and the binding", {"x", "capture", "push"}, "x", 1},
        {"boundary frame captured the name itself", {"x", "capture x", "push"}, "x", std::nullopt},
        {"name introduced inside the boundary", {"x", "capture", "push", "x"}, "x", std::nullopt},
        {"innermost of two boundaries", {"x", "capture", "capture"}, "x", 2},
        {"inner boundary captured the name", {"x", "capture", "capture x"}, "x", std::nullopt},
        {"outer boundary captured, inner did not", {"x", "capture x", "capture"}, "x", 2},
        {"unbound name meets the first boundary", {"capture", "push"}, "y", 1},
        {"unbound name without boundary", {"push", "push"}, "y", std::nullopt},
        {"after the boundary took the name over", {"x", "capture", "push", "=x"}, "x", std::nullopt},
        {"boundary popped again", {"x", "capture", "pop"}, "x", std::nullopt},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        Scope scope;
        for (const std::string& step : c.steps) {
            if (step == "push") {
                scope_push_frame(scope);
            } else if (step == "pop") {
                scope_pop_frame(scope);
            } else if (step.rfind("capture", 0) == 0) {
                // The name starts at offset 8, after "capture" and the space: "capture x" captures
                // x with the value 10, and a bare "capture" pushes a boundary with no names.
                StrongRef captured = step == "capture" ? dict_of({}) : dict_of({{step.substr(8).c_str(), 10}});
                push_capturing(scope, captured.get());
            } else if (step[0] == '=') {
                assign(scope, step.c_str() + 1, 5);
            } else {
                declare(scope, step.c_str(), 1);
            }
        }
        EXPECT_EQ(scope_capture_boundary_for(scope, name(c.queried)), c.expected);
    }
}

// In the plain frame x goes from 1 to 5 in place and stays 5 after the pop. Under the boundary the
// assignment of 6 is recorded in the boundary frame, not in the inner frame that made it, so it
// survives the first pop and is undone by the second, which brings back 5.
TEST(ScopeCaptures, AssignmentOutlivesAPlainFrameButNotABoundary) {
    Scope scope;
    declare(scope, "x", 1);
    scope_push_frame(scope);
    assign(scope, "x", 5);
    EXPECT_TRUE(introduced(scope).empty());
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "x"), 5);

    StrongRef empty = dict_of({});
    push_capturing(scope, empty.get());
    scope_push_frame(scope);
    assign(scope, "x", 6);
    EXPECT_EQ(lookup(scope, "x"), 6);  // at once, everywhere
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "x"), 6);
    assign(scope, "x", 7);  // the boundary frame lists x now: in place
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "x"), 5);
}

TEST(ScopeCaptures, NestedBoundariesEachUndoTheirOwnAssignments) {
    Scope scope;
    declare(scope, "g", 1);
    StrongRef outer = dict_of({{"c", 10}});
    StrongRef inner = dict_of({});
    push_capturing(scope, outer.get());
    push_capturing(scope, inner.get());
    // Both boundaries lie between here and the binding of g, and the inner one records the change.
    // Popping it therefore restores 1 while the outer one is still in place, and the later
    // assignment of 3 is recorded in the outer one.
    assign(scope, "g", 2);
    assign(scope, "c", 11);  // bound by the outer boundary, so the inner one records it
    EXPECT_EQ(lookup(scope, "c"), 11);
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "g"), 1);
    EXPECT_EQ(lookup(scope, "c"), 10);
    assign(scope, "g", 3);
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "g"), 1);
    EXPECT_EQ(lookup(scope, "c"), std::nullopt);
}

TEST(ScopeCaptures, ClosureCallWritesNewValuesBackAndRestoresTheCaller) {
    Scope scope;
    declare(scope, "x", 1);
    StrongRef captured = dict_of({{"x", 10}, {"n", 0}, {"unbound_later", 3}});
    push_capturing(scope, captured.get());
    EXPECT_EQ(lookup(scope, "x"), 10);
    // Gives n the value 7 as a parameter of this frame. That mark makes the sync skip n even after
    // the assignment of 8, so the dict keeps its 0.
    scope_set_param(scope, name("n"), number(7));
    assign(scope, "x", 11);
    assign(scope, "n", 8);
    assign(scope, "fresh", 4);
    // The sync must come before the pop, since it reads the current bindings and the pop takes
    // them back to the caller's.
    ASSERT_TRUE(scope_sync_to_captures(scope, captured.get()).ok()) << take_error();
    EXPECT_EQ(item(captured.get(), "x"), 11);
    EXPECT_EQ(item(captured.get(), "n"), 0);  // parameters are not written back
    EXPECT_EQ(item(captured.get(), "unbound_later"), 3);
    EXPECT_EQ(item(captured.get(), "fresh"), std::nullopt);  // no key is added
    EXPECT_EQ(PyDict_GET_SIZE(captured.get()), 3);
    // The written value is the bound object itself.
    EXPECT_EQ(PyDict_GetItemString(captured.get(), "x"), scope_lookup(scope.symbols(), name("x")));
    scope_pop_frame(scope);
    EXPECT_EQ(lookup(scope, "x"), 1);
    EXPECT_EQ(lookup(scope, "n"), std::nullopt);
    EXPECT_EQ(lookup(scope, "fresh"), std::nullopt);
}

// The sync walks the keys of the dict it is given, which need not be the one that was pushed, and
// looks up each in the scope, here from a plain frame inside the boundary. The a bound to 1
// replaces the 2, while b has no binding and keeps its 3.
TEST(ScopeCaptures, SyncLeavesUnboundKeysAlone) {
    Scope scope;
    StrongRef captured = dict_of({{"a", 1}});
    push_capturing(scope, captured.get());
    scope_push_frame(scope);
    StrongRef later = dict_of({{"a", 2}, {"b", 3}});
    ASSERT_TRUE(scope_sync_to_captures(scope, later.get()).ok()) << take_error();
    EXPECT_EQ(item(later.get(), "a"), 1);
    EXPECT_EQ(item(later.get(), "b"), 3);
}

TEST(ScopeCaptures, NonStrKeysStopTheWalkAndKeepWhatWasDone) {
    Scope scope;
    declare(scope, "a", 1);
    StrongRef bad = dict_of({{"a", 20}});
    StrongRef two = StrongRef::steal(PyLong_FromLong(2));
    StrongRef value = number(21);
    // Added after "a", so the walk in insertion order handles "a" before it meets the int key.
    // dict_of cannot make such a key, as it takes C strings.
    ASSERT_EQ(PyDict_SetItem(bad.get(), two.get(), value.get()), 0);

    auto pushed = scope_push_frame_with_captures(scope, bad.get());
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(take_error(), "TypeError: 'int' object is not an instance of 'str'");
    EXPECT_EQ(scope.depth(), 2u);  // the frame stays, with the items before the bad key
    EXPECT_TRUE(scope.innermost().capture_boundary);
    EXPECT_EQ(lookup(scope, "a"), 20);

    assign(scope, "a", 22);
    auto synced = scope_sync_to_captures(scope, bad.get());
    ASSERT_FALSE(synced.ok());
    // Takes the pending exception away before more Python calls are made; the text was already
    // checked for the push.
    take_error();
    EXPECT_EQ(item(bad.get(), "a"), 22);

    auto made = scope_new(bad.get());
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(take_error(), "TypeError: 'int' object is not an instance of 'str'");
}

// In the global frame an assignment leaves no record. One frame down, both the rebinding of the
// outer name and the new local name are recorded, and a further frame starts with an empty set of
// its own.
TEST(ScopeCaptures, ModifiedNamesAreRecordedPerFrameBelowTheGlobalFrame) {
    Scope scope;
    assign(scope, "top", 1);
    EXPECT_TRUE(scope.innermost().modified.empty());
    scope_push_frame(scope);
    assign(scope, "top", 2);
    assign(scope, "local", 3);
    EXPECT_TRUE(scope.innermost().modified.contains(name("top")));
    EXPECT_TRUE(scope.innermost().modified.contains(name("local")));
    EXPECT_EQ(scope.innermost().modified.size(), 2u);
    scope_push_frame(scope);
    EXPECT_TRUE(scope.innermost().modified.empty());
}

}  // namespace
