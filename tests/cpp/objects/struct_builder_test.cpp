// Building struct types: inherited fields and their override error, method tables over the MRO,
// trait members, the abstract-method rules with their text, newest-wins lookups, and that a
// failed definition appends nothing.
#include "type_test_support.h"

#include "objects/types/struct_type_table.h"

#include <gtest/gtest.h>

namespace struct_builder_test {

using namespace typetest;
using Names = std::vector<std::string>;

// Diamond inheritance: Top is reachable through both Left and Right, yet its fields appear once.
// The expected order fits taking Left's complete list (t, shared, l), adding only r from Right,
// then Bottom's own b.
TEST(StructFields, InheritedFieldsComeFirstInMroOrderWithTheirDefaults) {
    TypeWorld world;
    StructDefinition top;
    top.name = "Top";
    top.fields.emplace_back("t");
    top.fields.emplace_back("shared", Value::small_int(7));
    // Top is defined from a StructDefinition because one field needs a default value; the outlines
    // used for the other types list fields by name only.
    ASSERT_TRUE(define_struct_type(world.registry, world.traits, std::move(top)).ok());
    world.defined({"Left", {"Top"}, {"l"}});
    world.defined({"Right", {"Top"}, {"r"}});
    const StructType& bottom = world.defined({"Bottom", {"Left", "Right"}, {"b"}});

    EXPECT_EQ(names_of(bottom.fields), (Names{"t", "shared", "l", "r", "b"}));
    EXPECT_EQ(bottom.field_names, names_of(bottom.fields));
    // The default has to travel with the inherited field through Left or Right. has_default is
    // checked beside the value because a field without a default also stores a value, namely nil,
    // so the value alone cannot tell the two cases apart.
    EXPECT_EQ(bottom.fields[1].has_default, 1);
    EXPECT_EQ(bottom.fields[1].default_value, Value::small_int(7));
    EXPECT_EQ(bottom.fields[0].has_default, 0);
    EXPECT_EQ(bottom.fields[0].default_value, Value::nil());
}

// The clash comes from two levels up: y belongs to Top and reaches Leaf through Middle. Leaf's
// other field, w, is new and plays no part in the error, which names the struct and the field but
// not the ancestor.
TEST(StructFields, AnOwnFieldMayNotShadowAnInheritedOne) {
    TypeWorld world;
    world.defined({"Top", {}, {"x", "y"}});
    world.defined({"Middle", {"Top"}, {"z"}});
    const std::size_t types_before = world.registry.types.size();
    auto redefined = world.define({"Leaf", {"Middle"}, {"w", "y"}});
    ASSERT_FALSE(redefined.ok());
    EXPECT_EQ(redefined.error().text, "Struct 'Leaf' redefines inherited field 'y'");
    EXPECT_EQ(redefined.error().kind, TypeDefinitionErrorKind::RedefinesInheritedField);
    // The table must not have grown: a rejected definition may not leave a partial record behind,
    // since later lookups by name would find it.
    EXPECT_EQ(world.registry.types.size(), types_before);
    // A field named like a builtin exception base contributes nothing to clash with.
    EXPECT_EQ(names_of(world.defined({"Oops", {"ValueError"}, {"message"}}).fields), (Names{"message"}));
}

TEST(StructMethods, OwnMethodsWinThenTheFirstAncestorInMroOrderWhoseTableHasTheName) {
    TypeWorld world;
    // Outlines are positional: name, bases, fields, methods, static methods, abstract methods,
    // traits. Trailing lists may be left out, so empty braces only hold a place.
    world.defined({"Top", {}, {}, {"m", "n", "t"}, {"make"}});
    world.defined({"Left", {"Top"}, {}, {"m"}});
    world.defined({"Right", {"Top"}, {}, {"m", "n", "right_only"}, {"make"}});
    const StructType& bottom = world.defined({"Bottom", {"Left", "Right"}, {}, {"o", "t"}});

    // Left overrides m and comes before Right, so Left.m wins although Right overrides m as well.
    // For t both parents offer only Top's version, and Bottom's own one replaces it.
    EXPECT_EQ(method_label(bottom.methods, "m"), "Left.m");
    EXPECT_EQ(method_label(bottom.methods, "t"), "Bottom.t");
    EXPECT_EQ(method_label(bottom.methods, "o"), "Bottom.o");
    EXPECT_EQ(method_label(bottom.methods, "right_only"), "Right.right_only");
    // Left's table holds Top's n only by inheritance: Right, which overrides it, comes before Top.
    EXPECT_EQ(method_label(bottom.methods, "n"), "Right.n");
    // Static methods follow the same rule in their own table: Left has make only from Top, so the
    // override in Right is taken.
    EXPECT_EQ(method_label(bottom.static_methods, "make"), "Right.make");
    // Overriding does not move a key. Bottom's t replaces the inherited value but stays third,
    // where the inherited t stood; only the new name o goes to the end.
    EXPECT_EQ(keys_of(bottom.methods), (Names{"m", "n", "t", "right_only", "o"})) << "inherited first, in MRO order";
}

// Derived declares both names with the kinds swapped, so each name ends up in both tables. If one
// kind could hide the other, Derived's instance method make would remove the static Base.make, and
// its static run would remove Base.run.
TEST(StructMethods, InstanceAndStaticMethodsNeverMix) {
    TypeWorld world;
    world.defined({"Base", {}, {}, {"run"}, {"make"}});
    const StructType& derived = world.defined({"Derived", {"Base"}, {}, {"make"}, {"run"}});
    EXPECT_EQ(method_label(derived.methods, "make"), "Derived.make");
    EXPECT_EQ(method_label(derived.methods, "run"), "Base.run");
    EXPECT_EQ(method_label(derived.static_methods, "run"), "Derived.run");
    EXPECT_EQ(method_label(derived.static_methods, "make"), "Base.make");
}

TEST(StructTraits, TraitMembersFillOnlyWhatTheStructLeavesOpen) {
    TypeWorld world;
    // Trait outlines have their own order: name, parent traits, methods, static methods, abstract
    // methods, fields. Here x collides with a field of Base and describe with a method of Thing,
    // while name, create and label meet no rival.
    world.add_trait({"Named", {}, {"name", "describe"}, {"create"}, {}, {"label", "x"}});
    world.add_trait({"Sized", {}, {"size"}, {}, {}, {"size"}});
    world.defined({"Base", {}, {"x"}, {"size"}});
    const StructType& s = world.defined({"Thing", {"Base"}, {"y"}, {"describe"}, {}, {}, {"Named", "Sized"}});

    // Trait fields not named like a struct field go first; the struct's x stands.
    EXPECT_EQ(names_of(s.fields), (Names{"label", "size", "x", "y"}));
    EXPECT_EQ(method_label(s.methods, "describe"), "Thing.describe");
    EXPECT_EQ(method_label(s.methods, "size"), "Base.size") << "an inherited method beats a trait's";
    EXPECT_EQ(method_label(s.methods, "name"), "Named.name");
    EXPECT_EQ(method_label(s.static_methods, "create"), "Named.create");
    EXPECT_EQ(s.implements, (Names{"Named", "Sized"}));
    // Traits follow all struct ancestors in the MRO, which agrees with Base.size winning over the
    // size of Sized. They are listed in implements and mro but not in bases, which holds struct
    // parents only.
    EXPECT_EQ(s.mro, (Names{"Thing", "Base", "Named", "Sized"}));
    EXPECT_EQ(s.bases, (Names{"Base"}));
}

// The struct declares x without a default while the trait gives x the default 99. The struct's
// field replaces the trait's as a whole: the two are not merged, so 99 must not show up in the
// result.
TEST(StructTraits, AStructFieldAndItsDefaultStandAgainstATraitFieldOfTheSameName) {
    TypeWorld world;
    TraitDefinition trait = make_trait({"Defaults"});
    trait.fields.emplace_back("x", Value::small_int(99));
    trait.fields.emplace_back("extra", Value::small_int(5));
    ASSERT_TRUE(register_trait(world.traits, std::move(trait), &world.registry).ok());
    StructDefinition definition = make_struct({"S", {}, {}, {}, {}, {}, {"Defaults"}});
    definition.fields.emplace_back("x");
    auto index = define_struct_type(world.registry, world.traits, std::move(definition));
    ASSERT_TRUE(index.ok()) << index.error().text;
    const StructType& s = world.registry.types[*index];
    // An ASSERT, because the lines below index into the list and need exactly two fields in this
    // order.
    ASSERT_EQ(names_of(s.fields), (Names{"extra", "x"}));
    EXPECT_EQ(s.fields[0].default_value, Value::small_int(5));
    EXPECT_EQ(s.fields[1].has_default, 0);
    EXPECT_EQ(s.fields[1].default_value, Value::nil());
}

// Both traits supply m and neither takes precedence, so the struct must settle it. The same pair
// of traits is accepted as soon as S has its own m, and the earlier failure does not stop the name
// S from being defined.
TEST(StructTraits, TheStructsOwnMethodSettlesATraitConflict) {
    TypeWorld world;
    world.add_trait({"A", {}, {"m"}});
    world.add_trait({"B", {}, {"m"}});
    auto conflict = world.define({"S", {}, {}, {}, {}, {}, {"A", "B"}});
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().text, "Method 'm' has conflicting definitions from traits 'A' and 'B'");
    EXPECT_TRUE(world.registry.types.empty());

    EXPECT_EQ(method_label(world.defined({"S", {}, {}, {"m"}, {}, {}, {"A", "B"}}).methods, "m"), "S.m");
    // An inherited method exempts the name too.
    EXPECT_EQ(method_label(world.defined({"T", {"S"}, {}, {}, {}, {}, {"A", "B"}}).methods, "m"), "S.m");
}

// Loop names itself as its parent. Registering it succeeds, and the cycle is reported only when a
// struct that implements the trait is defined.
TEST(StructTraits, TraitErrorsFailTheDefinition) {
    TypeWorld world;
    world.add_trait({"Loop", {"Loop"}});
    EXPECT_EQ(world.define({"S", {}, {}, {}, {}, {}, {"Nope"}}).error().text, "Trait 'Nope' not found");
    EXPECT_EQ(world.define({"S", {}, {}, {}, {}, {}, {"Loop"}}).error().text,
              "Cycle detected in trait hierarchy involving 'Loop'");
    EXPECT_TRUE(world.registry.types.empty());
}

// One leaf struct defined on top of a fixed set of traits and parents. An empty expected_error
// selects the accepting branch, where expected_open is compared; otherwise the text must match in
// full and expected_open is not read.
struct AbstractRow {
    const char* label;
    StructOutline leaf;
    std::string expected_error;         // "" when accepted
    AbstractMethodSet expected_open{};  // kept by an accepted abstract struct
};

// In the sets of abstract methods the flag is true for a static method. A name and its flag must
// both match to count as implemented: Maker leaves a static make open, so Factory's instance
// method make does not close it.
TEST(AbstractMethods, OnlyStructsWithOwnAbstractDeclarationsMayLeaveMethodsOpen) {
    const AbstractRow rows[] = {
        {"inherited, unimplemented", {"Square", {"Shape"}}, "struct 'Square' must implement abstract method(s): 'area', 'perimeter'"},
        {"inherited, one implemented", {"Square", {"Shape"}, {}, {"area"}}, "struct 'Square' must implement abstract method(s): 'perimeter'"},
        {"inherited, all implemented", {"Square", {"Shape"}, {}, {"area", "perimeter"}}, ""},
        {"implemented as static does not count", {"Square", {"Shape"}, {}, {"area"}, {"perimeter"}},
         "struct 'Square' must implement abstract method(s): 'perimeter'"},
        {"own abstract plus inherited open", {"Solid", {"Shape"}, {}, {}, {}, {{"volume", false}}}, "", {{"area", false}, {"perimeter", false}, {"volume", false}}},
        {"own abstract implemented by itself", {"Odd", {}, {}, {"x"}, {}, {{"x", false}}}, "", {}},
        {"trait abstract, unimplemented", {"Doc", {}, {}, {}, {}, {}, {"Printable"}}, "struct 'Doc' must implement abstract method(s): 'render'"},
        {"trait abstract, implemented", {"Doc", {}, {}, {"render"}, {}, {}, {"Printable"}}, ""},
        {"trait abstract, inherited implementation", {"Doc", {"Renderer"}, {}, {}, {}, {}, {"Printable"}}, ""},
        {"static and instance tracked apart", {"Factory", {"Maker"}, {}, {"make"}}, "struct 'Factory' must implement abstract method(s): 'make'"},
        {"one name open both ways listed once", {"Both", {"Maker"}, {}, {}, {}, {}, {"InstanceMaker"}}, "struct 'Both' must implement abstract method(s): 'make'"},
        {"names sorted by their bytes", {"Sorted", {"Unsorted"}}, "struct 'Sorted' must implement abstract method(s): 'B', 'a_', 'b', 'z'"},
        {"an abstract parent's whole open set", {"Grandchild", {"Solid"}, {}, {"area", "perimeter", "volume"}}, ""},
        {"an abstract parent's open set, partly done", {"Grandchild", {"Solid"}, {}, {"area"}},
         "struct 'Grandchild' must implement abstract method(s): 'perimeter', 'volume'"},
    };
    for (const AbstractRow& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh world for each row, so that leaf names used by several rows, such as Square or
        // Doc, cannot affect one another through the table.
        TypeWorld world;
        world.add_trait({"Printable", {}, {}, {}, {{"render", false}}});
        world.add_trait({"InstanceMaker", {}, {}, {}, {{"make", false}}});
        world.defined({"Shape", {}, {}, {}, {}, {{"area", false}, {"perimeter", false}}});
        world.defined({"Renderer", {}, {}, {"render"}});
        world.defined({"Maker", {}, {}, {}, {}, {{"make", true}}});
        // Declared out of order and with one static entry, z. Sorting by bytes gives B (0x42), a_
        // (0x61), b (0x62), z (0x7a), so the capital comes first and the static name is sorted
        // among the others.
        world.defined({"Unsorted", {}, {}, {}, {}, {{"b", false}, {"z", true}, {"B", false}, {"a_", false}}});
        // Solid is abstract: its own volume and Shape's two methods stay open.
        world.defined({"Solid", {"Shape"}, {}, {}, {}, {{"volume", false}}});
        // Counted after the shared types are in place, so a difference later can only come from
        // the leaf.
        const std::size_t types_before = world.registry.types.size();

        auto index = world.define(row.leaf);
        if (row.expected_error.empty()) {
            ASSERT_TRUE(index.ok()) << index.error().text;
            // For a concrete struct the expected set is the default empty one, so this also checks
            // that nothing stays open after everything is implemented.
            EXPECT_EQ(world.registry.types[*index].abstract_methods, row.expected_open);
        } else {
            ASSERT_FALSE(index.ok());
            EXPECT_EQ(index.error().text, row.expected_error);
            EXPECT_EQ(index.error().kind, TypeDefinitionErrorKind::MissingAbstractMethods);
            EXPECT_EQ(world.registry.types.size(), types_before);
        }
    }
}

// Cube names only Solid as its base, and Solid declares volume but never area. Area is still open
// in Solid's record, Cube closes it, and volume alone is left for the error.
TEST(AbstractMethods, AGrandparentsOpenMethodsArriveThroughTheParentsRecord) {
    TypeWorld world;
    world.defined({"Shape", {}, {}, {}, {}, {{"area", false}}});
    world.defined({"Solid", {"Shape"}, {}, {}, {}, {{"volume", false}}});
    auto leaf = world.define({"Cube", {"Solid"}, {}, {"area"}});
    ASSERT_FALSE(leaf.ok());
    EXPECT_EQ(leaf.error().text, "struct 'Cube' must implement abstract method(s): 'volume'");
}

TEST(AbstractMethods, AnAbstractStructRefusesInstancesWithItsSortedOpenSet) {
    TypeWorld world;
    // Area is declared both as an instance and as a static method. The message lists it once, and
    // sorting puts it before perimeter although it was declared later.
    const StructType& shape = world.defined({"Shape", {}, {}, {}, {}, {{"perimeter", false}, {"area", false}, {"area", true}}});
    auto refused = check_abstract_struct(shape);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot instantiate abstract struct 'Shape' (unimplemented: 'area', 'perimeter')");
    // Square needs area in both its method tables, plus perimeter, before its open set is empty
    // and instances are allowed.
    EXPECT_TRUE(check_abstract_struct(world.defined({"Square", {"Shape"}, {}, {"area", "perimeter"}, {"area"}})).ok());
}

// Defining a name again appends a record instead of replacing one. Slots refer to their type by
// index, so record 0 must keep its place and its fields while lookups by name move on to record 1.
TEST(StructTypeTable, LookupsTakeTheNewestDefinitionAndOldRecordsStay) {
    TypeWorld world;
    auto first = world.define({"Point", {}, {"x"}});
    auto second = world.define({"Point", {}, {"x", "y"}});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, 0u);
    EXPECT_EQ(*second, 1u);
    ASSERT_EQ(world.registry.types.size(), 2u);
    EXPECT_EQ(world.registry.types[0].field_names, (Names{"x"}));
    EXPECT_EQ(world.registry.types[1].index, 1u);

    const StructType* found = find_struct_type(world.registry.types, "Point");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->index, *second);
    // Names match exactly: neither another case nor a prefix finds Point.
    EXPECT_EQ(find_struct_type(world.registry.types, "point"), nullptr);
    EXPECT_EQ(find_struct_type(world.registry.types, "Poin"), nullptr);
    // Bases are resolved through the newest definition too: Point3 inherits x and y, where the
    // first Point would have given it x alone.
    EXPECT_EQ(names_of(world.defined({"Point3", {"Point"}, {"z"}}).fields), (Names{"x", "y", "z"}));
}

TEST(StructTypeTable, PushAppendsAWholeRecord) {
    std::vector<StructType> types;
    // An entry already in the vector makes the expected index 1, so an index that was simply left
    // at zero would be noticed.
    types.emplace_back("Old", Names{"a"});
    std::vector<FieldSpec> fields = plain_fields({"p", "q"});
    // The last three arguments are all lists of names (implements, mro, bases), so swapping them
    // would still compile. Each gets a different value here, which lets the checks below catch a
    // mix-up.
    const uint32_t index = push_struct_type(types, "New", std::move(fields), methods_of("New", {"m"}), methods_of("New", {"s"}),
                                            {{"gone", true}}, {"T"}, {"New", "T"}, {"Base"});
    EXPECT_EQ(index, 1u);
    const StructType& pushed = types[1];
    EXPECT_EQ(pushed.index, 1u);
    EXPECT_EQ(pushed.name, "New");
    // No separate list of names was passed: field_names is derived from the field specs.
    EXPECT_EQ(pushed.field_names, (Names{"p", "q"}));
    EXPECT_EQ(method_label(pushed.methods, "m"), "New.m");
    EXPECT_EQ(method_label(pushed.static_methods, "s"), "New.s");
    EXPECT_EQ(pushed.abstract_methods, (AbstractMethodSet{{"gone", true}}));
    EXPECT_EQ(pushed.implements, (Names{"T"}));
    EXPECT_EQ(pushed.mro, (Names{"New", "T"}));
    EXPECT_EQ(pushed.bases, (Names{"Base"}));
}

}  // namespace struct_builder_test
