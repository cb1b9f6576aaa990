// The trait table and its walks: registration in place, resolution order, cycles and missing
// traits, the extends test, and merging traits into struct members with the conflict rules.
#include "type_test_support.h"

#include "objects/types/trait_merge.h"
#include "values/object_table.h"

#include <gtest/gtest.h>

namespace trait_test {

using namespace typetest;
using Names = std::vector<std::string>;

TraitTable table_of(std::initializer_list<TraitOutline> outlines) {
    TraitTable table;
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    // Parents need not be registered yet, so outlines may come in any order.
    for (const TraitOutline& outline : outlines) EXPECT_TRUE(register_trait(table, make_trait(outline), nullptr).ok());
    return table;
}

morvel::Result<Names, TypeDefinitionError> resolve(const TraitTable& table, std::string_view name) {
    // Fresh sets for each call, so the result depends on this one trait and its ancestors. On
    // failure the partly filled order is dropped and the error alone is returned.
    NameSet in_progress, done;
    Names order;
    auto resolved = resolve_trait(table, name, in_progress, done, order);
    if (!resolved) return morvel::err(std::move(resolved).error());
    return order;
}

// own holds the names of the methods that the struct defines itself; a clash between traits over
// such a name is no conflict.
morvel::Result<TraitMembers, TypeDefinitionError> merge(const TraitTable& table, Names implements,
                                                       std::initializer_list<std::string_view> own = {}) {
    NameSet own_names;
    for (std::string_view name : own) own_names.emplace(name);
    return build_struct_type(table, implements, own_names);
}

std::string label_in(const morvel::values::OrderedMap<const ObjectRef*>& table, std::string_view name) {
    // The map stores pointers to references, so a hit is a pointer to a pointer and null means
    // that the name is absent.
    const ObjectRef* const* ref = table.find(name);
    return ref == nullptr ? "<absent>" : label_of(**ref);
}

TEST(TraitTable, RegisteringAgainReplacesInPlaceAndReleasesTheOldDefinition) {
    const std::size_t live_before = object_table().live_slots();
    TraitTable table = table_of({{"A", {}, {"m"}}, {"B"}});
    // Only A has a method, so the two traits together hold one slot.
    EXPECT_EQ(object_table().live_slots(), live_before + 1);

    // The new A releases m and brings n and o, so the count goes from one to two, not three. A
    // also keeps its place ahead of B.
    ASSERT_TRUE(register_trait(table, make_trait({"A", {"B"}, {"n", "o"}}), nullptr).ok());
    EXPECT_EQ(table.keys(), (Names{"A", "B"}));
    EXPECT_EQ(table.find("A")->parents, (Names{"B"}));
    EXPECT_EQ(table.find("A")->methods.keys(), (Names{"n", "o"}));
    EXPECT_EQ(object_table().live_slots(), live_before + 2) << "the replaced method is given back";

    table.clear();
    EXPECT_EQ(object_table().live_slots(), live_before);
}

TEST(TraitResolution, PutsEachTraitAfterItsAncestorsOnce) {
    // Parents are walked in their listed order. For D, B pulls in A first, then C finds A already
    // placed, and D comes last. E lists A again after D, which adds nothing.
    TraitTable table = table_of({{"A"}, {"B", {"A"}}, {"C", {"A"}}, {"D", {"B", "C"}}, {"E", {"D", "A"}}});
    EXPECT_EQ(names_or_error(resolve(table, "D")), (Names{"A", "B", "C", "D"}));
    EXPECT_EQ(names_or_error(resolve(table, "E")), (Names{"A", "B", "C", "D", "E"}));

    // Sets and order shared across calls, as for a struct's whole trait list.
    NameSet in_progress, done;
    Names order;
    // This call yields A, B. The next one adds just C and D, and the last adds nothing since A is
    // already done.
    ASSERT_TRUE(resolve_trait(table, "B", in_progress, done, order).ok());
    ASSERT_TRUE(resolve_trait(table, "D", in_progress, done, order).ok());
    ASSERT_TRUE(resolve_trait(table, "A", in_progress, done, order).ok());
    EXPECT_EQ(order, (Names{"A", "B", "C", "D"}));
    // Nothing may stay marked as in progress after a success, or a later call sharing the set
    // could take a finished trait for a cycle.
    EXPECT_TRUE(in_progress.empty());
}

struct ResolutionFailure {
    const char* label;
    std::vector<TraitOutline> traits;
    const char* resolved;
    const char* expected;
    TypeDefinitionErrorKind kind;
};

TEST(TraitResolution, ReportsCyclesAndMissingTraitsByName) {
    using enum TypeDefinitionErrorKind;
    // A cycle is reported under the trait that is reached a second time: from A to B to C and back
    // to B, the name given is B and not the start A. Parents are checked in order, so with Missing
    // listed before A itself, the missing trait is reported and not the cycle.
    const ResolutionFailure rows[] = {
        {"self parent", {{"A", {"A"}}}, "A", "Cycle detected in trait hierarchy involving 'A'", TraitCycle},
        {"two-trait loop", {{"A", {"B"}}, {"B", {"A"}}}, "A", "Cycle detected in trait hierarchy involving 'A'", TraitCycle},
        {"loop below the start", {{"A", {"B"}}, {"B", {"C"}}, {"C", {"B"}}}, "A",
         "Cycle detected in trait hierarchy involving 'B'", TraitCycle},
        {"missing parent", {{"A", {"Missing"}}}, "A", "Trait 'Missing' not found", TraitNotFound},
        {"missing after a good parent", {{"A", {"B", "Missing"}}, {"B"}}, "A", "Trait 'Missing' not found", TraitNotFound},
        {"missing start", {{"A"}}, "Nope", "Trait 'Nope' not found", TraitNotFound},
        {"first failure wins", {{"A", {"Missing", "A"}}}, "A", "Trait 'Missing' not found", TraitNotFound},
    };
    for (const ResolutionFailure& row : rows) {
        SCOPED_TRACE(row.label);
        TraitTable table;
        // Registration accepts cycles and unknown parents; these surface when a trait is resolved.
        for (const TraitOutline& outline : row.traits) ASSERT_TRUE(register_trait(table, make_trait(outline), nullptr).ok());
        auto order = resolve(table, row.resolved);
        ASSERT_FALSE(order.ok());
        EXPECT_EQ(order.error().text, row.expected);
        EXPECT_EQ(order.error().kind, row.kind);
    }
}

TEST(TraitResolution, LongParentChainsNeedNoDeepNativeStack) {
    // A walk with one native call per parent would need 200000 nested frames here and would be
    // likely to exhaust the stack.
    constexpr int kDepth = 200000;
    TraitTable table;
    for (int i = 0; i < kDepth; ++i) {
        TraitDefinition trait;
        trait.name = numbered("T", i);
        // Each trait has the one before it as its parent, so T0 is the root and resolving the last
        // trait passes through the whole chain.
        if (i > 0) trait.parents.push_back(numbered("T", i - 1));
        ASSERT_TRUE(register_trait(table, std::move(trait), nullptr).ok());
    }
    const std::string last = numbered("T", kDepth - 1);
    auto order = resolve(table, last);
    ASSERT_TRUE(order.ok());
    ASSERT_EQ(order->size(), static_cast<std::size_t>(kDepth));
    EXPECT_EQ(order->front(), "T0");
    EXPECT_EQ(order->back(), last);
    // The ancestor is the first argument, and this direction follows the full chain. The reverse
    // below is false, since T0 has no parents.
    EXPECT_TRUE(trait_extends(table, "T0", last));
    EXPECT_FALSE(trait_extends(table, last, "T0"));
}

TEST(TraitExtends, FollowsParentLinksButNotTheTraitItself) {
    // Ghost is named as a parent but never registered, and L1 and L2 are each other's parent.
    TraitTable table = table_of({{"A"}, {"B", {"A"}}, {"C", {"B", "Ghost"}}, {"X"}, {"L1", {"L2"}}, {"L2", {"L1"}}});
    struct Row {
        const char* ancestor;
        const char* trait;
        bool expected;
    };
    // A trait counts as its own ancestor only when links lead back to it: A has no parents, so A
    // of A is false, while L1 reaches itself by way of L2.
    const Row rows[] = {
        {"A", "B", true},     {"A", "C", true},      {"B", "C", true},  {"C", "A", false},
        {"A", "A", false},    {"X", "C", false},     {"Ghost", "C", true},  // a missing parent is still a link
        {"A", "Ghost", false}, {"A", "Unknown", false}, {"L1", "L1", true},  // a trait in a cycle reaches itself
    };
    for (const Row& row : rows)
        EXPECT_EQ(trait_extends(table, row.ancestor, row.trait), row.expected) << row.ancestor << " <- " << row.trait;
}

TEST(TraitMerge, ADescendantTraitOverridesItsAncestorInEitherListOrder) {
    TraitTable table = table_of({{"A", {}, {"m", "only_a"}}, {"B", {"A"}, {"m"}}});
    // Both orders must give the same result: resolving B places its parent A first even when B
    // heads the list.
    for (Names implements : {Names{"A", "B"}, Names{"B", "A"}}) {
        auto members = merge(table, implements);
        ASSERT_TRUE(members.ok()) << members.error().text;
        EXPECT_EQ(members->traits, (Names{"A", "B"}));
        // B extends A, so its m replaces A's without a conflict, while only_a has no rival and
        // stays.
        EXPECT_EQ(label_in(members->methods, "m"), "B.m");
        EXPECT_EQ(label_in(members->methods, "only_a"), "A.only_a");
    }
}

struct ConflictRow {
    const char* label;
    Names implements;
    std::vector<std::string_view> own;
    const char* expected;  // "" when the merge succeeds
    // Instance method conflicts are the usual case, so just the row about a static conflict names
    // its kind.
    TypeDefinitionErrorKind kind = TypeDefinitionErrorKind::MethodConflict;
};

TEST(TraitMerge, EqualNamesFromUnrelatedTraitsConflictUnlessTheStructDefinesThem) {
    // C and D each override Root's m, and Both overrides it once more below them. Plain1 and
    // Plain2 inherit from Root without adding anything, and StaticM has m as a static method.
    TraitTable table = table_of({
        {"A", {}, {"m"}},
        {"B", {}, {"m"}},
        {"SA", {}, {}, {"s"}},
        {"SB", {}, {}, {"s"}},
        {"Root", {}, {"m", "r"}},
        {"C", {"Root"}, {"m"}},
        {"D", {"Root"}, {"m"}},
        {"Both", {"C", "D"}, {"m"}},
        {"Plain1", {"Root"}},
        {"Plain2", {"Root"}},
        {"StaticM", {}, {}, {"m"}},
    });
    // Merging goes in resolution order. For Both that is Root, C, D, Both: C's m may replace
    // Root's, but D does not extend C, so the conflict is met before Both's own m is reached. The
    // own names make no difference between static and instance methods, so an instance method s
    // settles the static clash too.
    const ConflictRow rows[] = {
        {"unrelated, first merged named first", {"A", "B"}, {}, "Method 'm' has conflicting definitions from traits 'A' and 'B'"},
        {"unrelated, reversed", {"B", "A"}, {}, "Method 'm' has conflicting definitions from traits 'B' and 'A'"},
        {"own method settles it", {"A", "B"}, {"m"}, ""},
        {"static conflict", {"SA", "SB"}, {}, "Static method 's' has conflicting definitions from traits 'SA' and 'SB'",
         TypeDefinitionErrorKind::StaticMethodConflict},
        {"own instance method settles a static conflict", {"SA", "SB"}, {"s"}, ""},
        {"siblings overriding a shared ancestor", {"C", "D"}, {}, "Method 'm' has conflicting definitions from traits 'C' and 'D'"},
        {"a common descendant comes too late", {"Both"}, {}, "Method 'm' has conflicting definitions from traits 'C' and 'D'"},
        {"a shared ancestor merged once", {"Plain1", "Plain2"}, {}, ""},
        {"static and instance methods never meet", {"A", "StaticM"}, {}, ""},
    };
    for (const ConflictRow& row : rows) {
        SCOPED_TRACE(row.label);
        NameSet own;
        for (std::string_view name : row.own) own.emplace(name);
        auto members = build_struct_type(table, row.implements, own);
        // An empty expected text marks a row whose merge has to succeed.
        if (*row.expected == '\0') {
            EXPECT_TRUE(members.ok()) << members.error().text;
        } else {
            ASSERT_FALSE(members.ok());
            EXPECT_EQ(members.error().text, row.expected);
            EXPECT_EQ(members.error().kind, row.kind);
        }
    }
}

TEST(TraitMerge, SharedAncestorsAndRepeatedTraitsAreMergedOnce) {
    TraitTable table = table_of({{"Root", {}, {"r"}}, {"P1", {"Root"}}, {"P2", {"Root"}}});
    // P1 brings in Root and then itself, and P2 adds just itself. The repeated P1 and the late
    // Root are already merged and add nothing.
    auto members = merge(table, {"P1", "P2", "P1", "Root"});
    ASSERT_TRUE(members.ok());
    EXPECT_EQ(members->traits, (Names{"Root", "P1", "P2"}));
    EXPECT_EQ(label_in(members->methods, "r"), "Root.r");
}

TEST(TraitMerge, FieldsOfLaterTraitsReplaceEqualNamesInPlace) {
    // Fields follow another rule than methods: equal names from unrelated traits are no conflict,
    // and the later trait wins.
    TraitTable table = table_of({{"FA", {}, {}, {}, {}, {"x", "y"}}, {"FB", {}, {}, {}, {}, {"y", "z"}}});
    auto members = merge(table, {"FA", "FB"});
    ASSERT_TRUE(members.ok());
    ASSERT_EQ(members->fields.size(), 3u);
    // The merged fields are pointers into the table's own definitions, so they are usable only
    // while the table keeps these traits.
    EXPECT_EQ(members->fields[0], &table.find("FA")->fields[0]);
    EXPECT_EQ(members->fields[1], &table.find("FB")->fields[0]) << "FB's y, in FA's position";
    EXPECT_EQ(members->fields[2], &table.find("FB")->fields[1]);
}

TEST(TraitMerge, AbstractDeclarationsStayOpenOnlyUntilSomeTraitDefinesThem) {
    // The flag of a declaration is true for a static method. The same name can therefore be
    // declared once in each form, as two separate entries.
    TraitTable table = table_of({
        {"Declares", {}, {}, {}, {{"m", false}}},
        {"DeclaresStatic", {}, {}, {}, {{"m", true}}},
        {"Defines", {}, {"m"}},
        {"DefinesStatic", {}, {}, {"m"}},
    });
    struct Row {
        Names implements;
        AbstractMethodSet expected;
    };
    // A definition closes a declaration of its own form, in either list order. An instance m
    // leaves a static declaration of m open, and in the fifth row the static definition closes (m,
    // true) while (m, false) remains.
    const Row rows[] = {
        {{"Declares"}, {{"m", false}}},
        {{"Declares", "Defines"}, {}},
        {{"Defines", "Declares"}, {}},
        {{"DeclaresStatic", "Defines"}, {{"m", true}}},
        {{"Declares", "DeclaresStatic", "DefinesStatic"}, {{"m", false}}},
        {{"Declares", "DeclaresStatic"}, {{"m", false}, {"m", true}}},
    };
    for (const Row& row : rows) {
        auto members = build_struct_type(table, row.implements, NameSet{});
        ASSERT_TRUE(members.ok()) << members.error().text;
        EXPECT_EQ(members->abstract_methods, row.expected) << ::testing::PrintToString(row.implements);
    }
}

TEST(TraitMerge, MissingAndCyclicTraitsFailTheWholeMerge) {
    TraitTable table = table_of({{"A"}, {"Loop", {"Loop2"}}, {"Loop2", {"Loop"}}, {"Orphan", {"Gone"}}});
    // A is fine by itself, but one unknown name makes the whole merge fail and no partial members
    // are returned.
    EXPECT_EQ(merge(table, {"A", "Nope"}).error().text, "Trait 'Nope' not found");
    // Orphan is registered; the name reported is that of its missing parent Gone.
    EXPECT_EQ(merge(table, {"Orphan"}).error().text, "Trait 'Gone' not found");
    EXPECT_EQ(merge(table, {"A", "Loop"}).error().text, "Cycle detected in trait hierarchy involving 'Loop'");
}

}  // namespace trait_test
