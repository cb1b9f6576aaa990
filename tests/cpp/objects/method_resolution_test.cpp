// C3 orders of struct hierarchies in the VM's type table, builtin exception bases, unknown and
// inconsistent bases with their texts, and the tree-walking executor's lookup in Python globals.
#include "type_test_support.h"

#include "objects/types/method_resolution.h"
#include "objects/types/py_struct_mro.h"

#include <gtest/gtest.h>

#include <optional>

namespace method_resolution_test {

using namespace typetest;
using Names = std::vector<std::string>;

// One row of the table below. The types in defined_first are entered in order, then `last` is
// attempted. An empty expected_error marks a row that must succeed, so a failing row has to give
// its text.
struct Hierarchy {
    const char* label;
    std::vector<StructOutline> defined_first;  // all must succeed
    StructOutline last;
    Names expected_mro;         // empty when an error is expected
    std::string expected_error;
};

// In an outline the name comes first, then its bases. C3 takes the first list head that is in no
// other list's tail. In the diamond, Top is held back after Left because it still follows Right,
// giving Left, Right, Top. A base listed twice fails because Top stays in the tail of the list
// [Top, Top]. In "nested diamonds" A must wait until K3 and D are taken, since K3's order places
// it after both. The exception chains end at Exception.
const Hierarchy kHierarchies[] = {
    {"no bases", {}, {"Alone"}, {"Alone"}, ""},
    {"single base", {{"Top"}}, {"Child", {"Top"}}, {"Child", "Top"}, ""},
    {"classic diamond",
     {{"Top"}, {"Left", {"Top"}}, {"Right", {"Top"}}},
     {"Bottom", {"Left", "Right"}},
     {"Bottom", "Left", "Right", "Top"},
     ""},
    {"nested diamonds",
     {{"O"}, {"A", {"O"}}, {"B", {"O"}}, {"C", {"O"}}, {"D", {"O"}}, {"E", {"O"}},
      {"K1", {"A", "B", "C"}}, {"K2", {"D", "B", "E"}}, {"K3", {"D", "A"}}},
     {"Z", {"K1", "K2", "K3"}},
     {"Z", "K1", "K2", "K3", "D", "A", "B", "C", "E", "O"},
     ""},
    {"base before its own descendant",
     {{"Top"}, {"Left", {"Top"}}},
     {"Bottom", {"Top", "Left"}},
     {},
     "Cannot create a consistent MRO for 'Bottom': C3 linearization failed"},
    {"crossed orders",
     {{"X"}, {"Y"}, {"A", {"X", "Y"}}, {"B", {"Y", "X"}}},
     {"Z", {"A", "B"}},
     {},
     "Cannot create a consistent MRO for 'Z': C3 linearization failed"},
    {"base listed twice", {{"Top"}}, {"Twice", {"Top", "Top"}}, {}, "Cannot create a consistent MRO for 'Twice': C3 linearization failed"},
    {"builtin exception base", {}, {"Bad", {"ValueError"}}, {"Bad", "ValueError", "Exception"}, ""},
    {"builtin exception with an intermediate kind",
     {},
     {"Missing", {"KeyError"}},
     {"Missing", "KeyError", "LookupError", "Exception"},
     ""},
    {"Exception itself", {}, {"Failure", {"Exception"}}, {"Failure", "Exception"}, ""},
    {"user exception extended again",
     {{"AppError", {"ValueError"}}},
     {"Specific", {"AppError"}},
     {"Specific", "AppError", "ValueError", "Exception"},
     ""},
    {"two exception chains meeting at Exception",
     {{"A", {"ValueError"}}, {"B", {"KeyError"}}},
     {"C", {"A", "B"}},
     {"C", "A", "ValueError", "B", "KeyError", "LookupError", "Exception"},
     ""},
    {"unknown base", {}, {"Orphan", {"Nowhere"}}, {}, "Unknown base struct 'Nowhere'"},
    {"unknown base before a good one", {{"Top"}}, {"Orphan", {"Nowhere", "Top"}}, {}, "Unknown base struct 'Nowhere'"},
    {"first of two unknown bases", {}, {"Orphan", {"First", "Second"}}, {}, "Unknown base struct 'First'"},
    {"exception names are case-sensitive", {}, {"Orphan", {"valueerror"}}, {}, "Unknown base struct 'valueerror'"},
    {"a struct cannot extend itself", {}, {"Self", {"Self"}}, {}, "Unknown base struct 'Self'"},
    {"extending the older definition of the same name", {{"Self"}}, {"Self", {"Self"}}, {"Self", "Self"}, ""},
};

TEST(MethodResolutionOrder, FollowsTheC3RuleOverTheTypeTable) {
    for (const Hierarchy& row : kHierarchies) {
        SCOPED_TRACE(row.label);
        // Rows reuse names such as Top, A and Z with different bases, so each needs its own empty
        // type table.
        TypeWorld world;
        for (const StructOutline& outline : row.defined_first) world.defined(outline);
        const std::size_t types_before = world.registry.types.size();

        // Must run before define() adds the new type. In the row where Self extends an older Self,
        // a later computation would find the new definition as the base, with its two-entry order,
        // instead of the old one.
        auto direct = vm_compute_struct_mro(row.last.name, row.last.bases, world.registry.types);
        // The same outline goes through the full definition path, which must store the same order
        // or report the same text as the direct computation.
        auto index = world.define(row.last);
        if (row.expected_error.empty()) {
            ASSERT_TRUE(direct.ok()) << direct.error().text;
            EXPECT_EQ(*direct, row.expected_mro);
            ASSERT_TRUE(index.ok()) << index.error().text;
            EXPECT_EQ(world.registry.types[*index].mro, row.expected_mro);
        } else {
            ASSERT_FALSE(direct.ok());
            EXPECT_EQ(direct.error().text, row.expected_error);
            ASSERT_FALSE(index.ok());
            EXPECT_EQ(index.error().text, row.expected_error);
            // A refused definition leaves no half-built type in the table, so indices of existing
            // types and later lookups by name are unaffected.
            EXPECT_EQ(world.registry.types.size(), types_before);
        }
    }
}

// The kind lets a caller separate a missing base from a conflicting order without parsing the
// message. Top listed before Left conflicts because Left's own order puts Top after it.
TEST(MethodResolutionOrder, ErrorKindsTellUnknownBasesFromInconsistentOrders) {
    TypeWorld world;
    world.defined({"Top"});
    world.defined({"Left", {"Top"}});
    EXPECT_EQ(world.define({"Bad", {"Top", "Left"}}).error().kind, TypeDefinitionErrorKind::InconsistentMro);
    EXPECT_EQ(world.define({"Bad", {"Gone"}}).error().kind, TypeDefinitionErrorKind::UnknownBase);
}

// Traits follow after all struct ancestors. Base lists T1 and T2, and T2 itself needs T0, so the
// tail is T1, T0, T2: a trait's own base comes directly before it, and the listing order wins over
// the order of registration. Derived takes over that tail unchanged, and Own appends its own T3
// after the inherited traits.
TEST(MethodResolutionOrder, BaseTraitsFollowTheBaseAncestorsInTheBaseTraitOrder) {
    TypeWorld world;
    world.add_trait({"T0"});
    world.add_trait({"T1"});
    world.add_trait({"T2", {"T0"}});
    world.add_trait({"T3"});
    world.defined({"Root"});
    EXPECT_EQ(world.defined({"Base", {"Root"}, {}, {}, {}, {}, {"T1", "T2"}}).mro,
              (Names{"Base", "Root", "T1", "T0", "T2"}));
    EXPECT_EQ(world.defined({"Derived", {"Base"}}).mro, (Names{"Derived", "Base", "Root", "T1", "T0", "T2"}));
    EXPECT_EQ(world.defined({"Own", {"Base"}, {}, {}, {}, {}, {"T3"}}).mro,
              (Names{"Own", "Base", "Root", "T1", "T0", "T2", "T3"}));
}

// Redefining a name adds a second entry, and base lookup must pick the later one. Leaf therefore
// inherits through ValueError, and Top, the base of the earlier Middle, does not appear.
TEST(MethodResolutionOrder, UsesTheNewestDefinitionOfABase) {
    TypeWorld world;
    world.defined({"Top"});
    world.defined({"Middle", {"Top"}});
    world.defined({"Middle", {"ValueError"}});  // redefined with another base
    EXPECT_EQ(world.defined({"Leaf", {"Middle"}}).mro, (Names{"Leaf", "Middle", "ValueError", "Exception"}));
}

// A lookup that fails is not the same as one that finds nothing. After a failure the builtin
// exception names are not tried, so even ValueError is reported as unknown.
TEST(MethodResolutionOrder, LookupFailureSkipsTheExceptionNames) {
    BaseSequenceLookup failing = [](std::string_view) { return BaseLookup{BaseLookup::Outcome::LookupFailed, {}}; };
    Names bases{"ValueError"};
    auto mro = c3_struct_mro("Bad", bases, failing);
    ASSERT_FALSE(mro.ok());
    EXPECT_EQ(mro.error().text, "Unknown base struct 'ValueError'");

    int calls = 0;
    // This lookup answers with a default BaseLookup, which is no failure but supplies no struct
    // either. "Nope" is also no builtin exception, so the search ends at the first base.
    BaseSequenceLookup counting = [&](std::string_view) {
        ++calls;
        return BaseLookup{};
    };
    Names two_unknown{"Nope", "ValueError"};
    EXPECT_FALSE(c3_struct_mro("Bad", two_unknown, counting).ok());
    EXPECT_EQ(calls, 1) << "nothing after the first unknown base is examined";
}

// Python side of the tree-walking variant: a tuple of str in the globals stands for a struct
// type object, and the reader gives its items as the stored mro.
class GlobalsMro : public ::testing::Test {
protected:
    // Fills a dict that plays the part of the module globals. Exploding overrides `get` on a dict
    // subclass, so its error shows only when the code under test calls that method. Reading the
    // dict directly through the C API would bypass the override.
    void SetUp() override {
        globals_ = PyDict_New();
        PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
        PyObject* ran = PyRun_String(
            "Top = ('Top',)\n"
            "Left = ('Left', 'Top')\n"
            "Right = ('Right', 'Top')\n"
            "NotAStruct = 5\n"
            "ValueError = 'shadowed by a plain object'\n"
            "class Exploding(dict):\n"
            "    def get(self, key, default=None):\n"
            "        raise KeyError(key)\n"
            "exploding = Exploding()\n",
            Py_file_input, globals_, globals_);
        ASSERT_NE(ran, nullptr);
        Py_DECREF(ran);
    }
    // TearDown also runs when an ASSERT in SetUp failed, so the null-tolerant release is used.
    void TearDown() override { Py_XDECREF(globals_); }

    // Stands in for the reader of struct type objects. An empty optional means "not a struct
    // type", which is different from a type with an empty order. The names are copied into
    // strings, so the result does not depend on the tuple staying alive.
    static std::optional<Names> read_tuple(PyObject* object) {
        if (!PyTuple_Check(object)) return std::nullopt;
        Names names;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i)
            names.emplace_back(PyUnicode_AsUTF8(PyTuple_GET_ITEM(object, i)));
        return names;
    }

    // Takes the bases by value so that tests can pass a braced list, and supplies the tuple reader
    // for all calls.
    morvel::Result<Names, TypeDefinitionError> mro(PyObject* globals, std::string_view name, Names bases) {
        return compute_struct_mro(name, bases, globals, read_tuple);
    }

    PyObject* globals_ = nullptr;
};

// Struct types found in the globals are used with their stored order: ('Left', 'Top') and
// ('Right', 'Top') merge to Left, Right, Top behind the new name.
TEST_F(GlobalsMro, FindsStructTypesAndBuiltinExceptionsInTheGlobals) {
    EXPECT_EQ(names_or_error(mro(globals_, "Bottom", {"Left", "Right"})), (Names{"Bottom", "Left", "Right", "Top"}));
    // Bound to a non-struct object, but named like a builtin exception: its chain.
    EXPECT_EQ(names_or_error(mro(globals_, "Bad", {"ValueError"})), (Names{"Bad", "ValueError", "Exception"}));
    // Absent from the globals (get gives None): the chain too.
    EXPECT_EQ(names_or_error(mro(globals_, "Gone", {"KeyError"})), (Names{"Gone", "KeyError", "LookupError", "Exception"}));
    EXPECT_EQ(mro(globals_, "Bottom", {"Top", "Left"}).error().text,
              "Cannot create a consistent MRO for 'Bottom': C3 linearization failed");
    EXPECT_FALSE(PyErr_Occurred());
}

// An object that is no struct and a name that is absent end in the same error when neither is a
// builtin exception name. In the second call the valid base Top after Missing does not rescue the
// result.
TEST_F(GlobalsMro, NonStructObjectsAndMissingNamesAreUnknownBases) {
    EXPECT_EQ(mro(globals_, "S", {"NotAStruct"}).error().text, "Unknown base struct 'NotAStruct'");
    EXPECT_EQ(mro(globals_, "S", {"Missing", "Top"}).error().text, "Unknown base struct 'Missing'");
    EXPECT_FALSE(PyErr_Occurred());
}

// A `get` that raises counts as a failed lookup, not as an absent name. ValueError would resolve
// to its exception chain if it were merely absent, but here it becomes an unknown base. The
// KeyError from `get` is swallowed and replaced by the returned error.
TEST_F(GlobalsMro, ARaisingGetMakesEveryBaseUnknownAndLeavesNoException) {
    // This is a borrowed reference. The globals dict keeps the object alive for the whole test.
    PyObject* exploding = PyDict_GetItemString(globals_, "exploding");
    ASSERT_NE(exploding, nullptr);
    auto result = mro(exploding, "Bad", {"ValueError"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "Unknown base struct 'ValueError'");
    EXPECT_FALSE(PyErr_Occurred());
    // Without bases the globals are not consulted at all.
    EXPECT_EQ(names_or_error(mro(exploding, "Alone", {})), (Names{"Alone"}));
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(MethodResolutionOrder, LongChainsMergeWithoutBlowingUp) {
    // Each struct extends the previous one; the merge work grows linearly with the chain.
    TypeWorld world;
    constexpr int kDepth = 400;
    world.defined({"S0"});
    // S1 extends S0, S2 extends S1, and so on up to S399. Each definition merges the stored order
    // of its base, so this also checks that stored orders carry over through many steps.
    for (int i = 1; i < kDepth; ++i) world.defined({numbered("S", i), {numbered("S", i - 1)}});
    // The last definition is the deepest one. The reference points into the type table, so no
    // further type may be defined while it is in use.
    const Names& mro = world.registry.types.back().mro;
    // With 400 structs in a single line, each contributes exactly one entry, from S399 at the
    // front to S0 at the back.
    ASSERT_EQ(mro.size(), static_cast<std::size_t>(kDepth));
    EXPECT_EQ(mro.front(), numbered("S", kDepth - 1));
    EXPECT_EQ(mro.back(), "S0");
}

}  // namespace method_resolution_test
