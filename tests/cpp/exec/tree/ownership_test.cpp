// Reference counts: the scope holds one count per place a value sits (binding or shadow entry),
// gives back the very object, and drops its counts on overwrite, pop, clear and destruction.
#include <gtest/gtest.h>

#include <vector>

#include "scope_testing.h"

namespace {

using namespace scope_testing;
using namespace morvel::scope;

// Counts how often the garbage collector's visit reaches each object.
int count_visit(PyObject* object, void* arg) {
    // The objects are stored in the order of the visit and without a count, so the vector is good
    // only while something else keeps them alive.
    static_cast<std::vector<PyObject*>*>(arg)->push_back(object);
    // Zero tells the traversal to go on; a nonzero result would end it.
    return 0;
}

TEST(ScopeOwnership, EveryPlaceAValueSitsHoldsOneCount) {
    StrongRef outer = number(1);
    StrongRef inner = number(2);
    // The base counts are read before the scope exists, so each later difference is what the scope
    // holds.
    Py_ssize_t outer_base = Py_REFCNT(outer.get());
    Py_ssize_t inner_base = Py_REFCNT(inner.get());
    {
        Scope scope;
        // clone() makes the count that is handed over; the test keeps its own in outer.
        scope_declare(scope, name("x"), outer.clone());
        EXPECT_EQ(Py_REFCNT(outer.get()), outer_base + 1);
        scope_push_frame(scope);
        scope_declare(scope, name("x"), inner.clone());  // outer moves into the shadow entry
        EXPECT_EQ(Py_REFCNT(outer.get()), outer_base + 1);
        EXPECT_EQ(Py_REFCNT(inner.get()), inner_base + 1);
        EXPECT_EQ(scope_lookup(scope.symbols(), name("x")), inner.get());
        // The pop gives up the count on inner and moves outer from the shadow entry back into the
        // binding, so the count of outer does not change.
        scope_pop_frame(scope);
        EXPECT_EQ(Py_REFCNT(inner.get()), inner_base);
        EXPECT_EQ(scope_lookup(scope.symbols(), name("x")), outer.get());

        scope_assign(scope, name("x"), inner.clone());  // overwrite in place
        EXPECT_EQ(Py_REFCNT(outer.get()), outer_base);
        // The binding now holds outer again and lets go of inner, which leaves inner free for "y"
        // below.
        EXPECT_TRUE(scope_set_existing(scope, name("x"), outer.clone()));
        EXPECT_EQ(Py_REFCNT(inner.get()), inner_base);
        scope_declare(scope, name("y"), inner.clone());
        EXPECT_EQ(Py_REFCNT(inner.get()), inner_base + 1);
    }
    // The scope ended with "x" on outer and "y" on inner; its destructor gave back both counts.
    EXPECT_EQ(Py_REFCNT(outer.get()), outer_base);
    EXPECT_EQ(Py_REFCNT(inner.get()), inner_base);
}

TEST(ScopeOwnership, BoundaryShadowsHoldTheOuterValueUntilTheirPop) {
    StrongRef outer = number(1);
    StrongRef changed = number(2);
    Py_ssize_t outer_base = Py_REFCNT(outer.get());
    Py_ssize_t changed_base = Py_REFCNT(changed.get());
    Scope scope;
    scope_declare(scope, name("x"), outer.clone());
    StrongRef captured = StrongRef::steal(PyDict_New());
    ASSERT_TRUE(scope_push_frame_with_captures(scope, captured.get()).ok());
    // In a boundary frame the assign does not overwrite the outer value. It moves into a shadow
    // entry, so its count stays at base + 1 where an overwrite would bring it down to base.
    scope_assign(scope, name("x"), changed.clone());
    EXPECT_EQ(Py_REFCNT(outer.get()), outer_base + 1);
    EXPECT_EQ(Py_REFCNT(changed.get()), changed_base + 1);
    scope_pop_frame(scope);
    EXPECT_EQ(Py_REFCNT(changed.get()), changed_base);
    EXPECT_EQ(Py_REFCNT(outer.get()), outer_base + 1);
}

TEST(ScopeOwnership, ResultsAreNewReferencesToTheStoredObjects) {
    StrongRef value = number(1);
    Py_ssize_t base = Py_REFCNT(value.get());
    Scope scope;
    scope_declare(scope, name("v"), value.clone());
    {
        auto resolved = scope_resolve(scope.symbols(), name("v"));
        ASSERT_TRUE(resolved.ok());
        EXPECT_EQ(resolved.value().get(), value.get());
        // One count for the binding and one for the resolved result.
        EXPECT_EQ(Py_REFCNT(value.get()), base + 2);
        auto dict = symbols_to_dict(scope.symbols());
        ASSERT_TRUE(dict.ok());
        EXPECT_EQ(PyDict_GetItemString(dict.value().get(), "v"), value.get());
        // The dict holds the third count on the same object.
        EXPECT_EQ(Py_REFCNT(value.get()), base + 3);
    }
    // The dict and the resolved result end with the block; the binding's count is left.
    EXPECT_EQ(Py_REFCNT(value.get()), base + 1);
}

TEST(ScopeOwnership, CapturedItemsAreSharedWithTheDictNotCopied) {
    StrongRef value = number(1);
    StrongRef captured = StrongRef::steal(PyDict_New());
    ASSERT_EQ(PyDict_SetItemString(captured.get(), "c", value.get()), 0);
    // Read after the dict took its count, so base already includes the dict and the differences
    // below belong to the scope.
    Py_ssize_t base = Py_REFCNT(value.get());
    Scope scope;
    // The push binds "c" to the very object in the dict, which costs one count and no copy.
    ASSERT_TRUE(scope_push_frame_with_captures(scope, captured.get()).ok());
    EXPECT_EQ(Py_REFCNT(value.get()), base + 1);
    ASSERT_TRUE(scope_sync_to_captures(scope, captured.get()).ok());
    EXPECT_EQ(Py_REFCNT(value.get()), base + 1);  // stored over itself
    scope_pop_frame(scope);
    EXPECT_EQ(Py_REFCNT(value.get()), base);
}

TEST(ScopeOwnership, DeepStacksGiveEveryCountBack) {
    StrongRef value = number(1);
    Py_ssize_t base = Py_REFCNT(value.get());
    Scope scope;
    for (int level = 0; level < 2000; ++level) {
        // Levels 0, 3, 6 and so on are boundaries and the others plain frames, so the unwinding
        // meets both kinds in turn.
        if (level % 3 == 0) {
            StrongRef captured = StrongRef::steal(PyDict_New());
            ASSERT_EQ(PyDict_SetItemString(captured.get(), "v", value.get()), 0);
            ASSERT_TRUE(scope_push_frame_with_captures(scope, captured.get()).ok());
        } else {
            scope_push_frame(scope);
        }
        // On a boundary level "v" is already bound from the captures, so this replaces a value the
        // same frame brought in.
        scope_declare(scope, name("v"), value.clone());
        scope_assign(scope, name("w"), value.clone());
    }
    // The 2000 levels of "v" hold one count each, in the table or in a shadow, and "w" adds at
    // least one more.
    EXPECT_GT(Py_REFCNT(value.get()), base + 2000);
    while (scope.depth() > 1) scope_pop_frame(scope);
    EXPECT_EQ(Py_REFCNT(value.get()), base);
}

TEST(ScopeOwnership, TraverseVisitsBindingsAndShadowsAndClearDropsThem) {
    StrongRef a = number(1);
    StrongRef b = number(2);
    Py_ssize_t a_base = Py_REFCNT(a.get());
    Scope scope;
    scope_declare(scope, name("x"), a.clone());
    scope_push_frame(scope);
    scope_declare(scope, name("x"), b.clone());
    // This frame stays empty, so the traversal also passes a frame without shadows.
    scope_push_frame(scope);
    std::vector<PyObject*> visited;
    EXPECT_EQ(scope.traverse(&count_visit, &visited), 0);
    // The table comes first with the current value b, then the shadow that keeps a. Each is
    // reported once, to match the one count it holds.
    EXPECT_EQ(visited, (std::vector<PyObject*>{b.get(), a.get()}));

    // Two pushes have brought the counter to 3. Clearing drops the frames but not the counter, so
    // the push below gets token 4 and no old token comes back.
    std::uint64_t tokens = scope.token_counter();
    scope.clear_references();
    EXPECT_EQ(Py_REFCNT(a.get()), a_base);
    EXPECT_EQ(scope.depth(), 1u);
    EXPECT_TRUE(scope.symbols().empty());
    visited.clear();
    EXPECT_EQ(scope.traverse(&count_visit, &visited), 0);
    EXPECT_TRUE(visited.empty());
    scope_push_frame(scope);
    EXPECT_EQ(scope.innermost().token, tokens + 1);
    EXPECT_TRUE(introduced(scope).empty());
}

}  // namespace
