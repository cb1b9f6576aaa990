// Counts: defining, copying and dropping struct types and traits gives back every ObjectTable
// count, block and struct slot reference it took, on success and on every failure path.
#include "type_test_support.h"

#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>

namespace {

using namespace typetest;

// The member initializers read the live totals when a Counts is made, so a stored one is a
// snapshot and a later Counts() is a fresh reading to compare it with.
struct Counts {
    std::size_t objects = object_table().live_slots();
    std::size_t bigints = live_bigint_blocks();
    std::size_t complexes = live_complex_blocks();
    friend bool operator==(const Counts&, const Counts&) = default;
};

// GoogleTest finds this by its name and argument type, so a failed comparison shows the three
// totals rather than raw bytes.
void PrintTo(const Counts& c, std::ostream* os) {
    *os << "{objects " << c.objects << ", bigints " << c.bigints << ", complex " << c.complexes << "}";
}

Value big_word() { return value_from_i64(int64_t{1} << 60); }

// Py_NewRef makes the reference that the table slot holds; the caller keeps its own and still has
// to drop it.
Value list_word(PyObject* list) { return Value::py_handle(object_table_insert(Py_NewRef(list)).value()); }

uint32_t struct_count(const StructRegistry& registry, uint32_t handle) { return registry.slots[handle].load_count(); }

// A struct definition whose defaults hold one of every counted kind, the struct word taking a
// count of its own in the registry.
StructDefinition rich_definition(StructRegistry& registry, const StructOutline& outline, PyObject* list, uint32_t instance) {
    StructDefinition definition = make_struct(outline);
    // Value::struct_slot takes no count itself, so one is taken by hand first. It then belongs to
    // the definition, and is given back with it, also when defining the type fails.
    EXPECT_TRUE(struct_registry_incref(registry, instance).ok());
    definition.fields.emplace_back("big", big_word());
    definition.fields.emplace_back("list", list_word(list));
    definition.fields.emplace_back("complex", complex_new(1.0, 2.0));
    definition.fields.emplace_back("instance", Value::struct_slot(instance));
    return definition;
}

// The snapshot and the list are made outside the inner block, because the world with its types and
// traits must be destroyed before the totals are compared again.
TEST(TypeOwnership, DefiningAndDroppingTypesGivesEveryCountBack) {
    const Counts before;
    PyObject* list = PyList_New(0);
    const Py_ssize_t list_refs = Py_REFCNT(list);
    {
        TypeWorld world;
        const uint32_t instance = struct_registry_alloc(world.registry, 0, {}).value();

        TraitDefinition trait = make_trait({"Tagged", {}, {"tag"}, {"make_tag"}});
        trait.fields.emplace_back("label", big_word());
        trait.fields.emplace_back("owner", Value::struct_slot(instance));
        // The trait's struct default needs a count of its own, taken before the trait is moved
        // into the registry of traits.
        ASSERT_TRUE(struct_registry_incref(world.registry, instance).ok());
        ASSERT_TRUE(register_trait(world.traits, std::move(trait), &world.registry).ok());

        ASSERT_TRUE(define_struct_type(world.registry, world.traits,
                                       rich_definition(world.registry, {"Base", {}, {}, {"run"}, {"make"}}, list, instance))
                        .ok());
        EXPECT_EQ(struct_count(world.registry, instance), 3u);  // the instance, the trait, Base

        // Inherited and trait fields are copies that take counts of their own.
        const StructType& derived = world.defined({"Derived", {"Base"}, {"extra"}, {}, {}, {}, {"Tagged"}});
        // From 3 to 5: Derived copies the instance field of Base and the owner field of Tagged,
        // each with its own count.
        EXPECT_EQ(struct_count(world.registry, instance), 5u);
        // Four fields from Base (big, list, complex, instance), the own field extra, and label and
        // owner from Tagged make 7.
        EXPECT_EQ(derived.fields.size(), 7u);
        EXPECT_EQ(Py_REFCNT(list), list_refs + 1) << "one ObjectTable slot, counted twice";
        // Base and Derived share one function slot for run and hold a count each, hence 2.
        const uint32_t run = derived.methods.find("run")->handle();
        EXPECT_EQ(object_table().count(run), 2u);

        // A whole registry copy takes counts for methods and defaults, not new slots.
        const std::size_t objects_before_copy = object_table().live_slots();
        {
            // The copied registry holds both types again, so run goes from 2 to 4 while the number
            // of slots stays the same; leaving the block takes it back to 2. types[1] is Derived,
            // the second type defined.
            auto copy = struct_registry_copy(world.registry);
            ASSERT_TRUE(copy.ok());
            EXPECT_EQ(object_table().count(run), 4u);
            EXPECT_EQ(object_table().live_slots(), objects_before_copy);
            EXPECT_EQ(copy->types[1].mro, derived.mro);
        }
        EXPECT_EQ(object_table().count(run), 2u);
        EXPECT_EQ(object_table().live_slots(), objects_before_copy);
    }
    EXPECT_EQ(Counts(), before);
    EXPECT_EQ(Py_REFCNT(list), list_refs);
    Py_DECREF(list);
}

struct FailingDefinition {
    const char* label;
    StructOutline outline;
};

TEST(TypeOwnership, AFailedDefinitionGivesBackEverythingItHeld) {
    PyObject* list = PyList_New(0);
    // Each row breaks a different rule. Top before Mid has no consistent order, since Mid derives
    // from Top and must come first; A and B both bring a method named conflict; and neither m nor
    // trait A supplies the abstract area.
    const FailingDefinition rows[] = {
        {"unknown base", {"Bad", {"Nowhere"}, {}, {"m"}, {"s"}}},
        {"inconsistent order", {"Bad", {"Top", "Mid"}, {}, {"m"}}},
        {"redefined inherited field", {"Bad", {"Top"}, {"top_field"}, {"m"}}},
        {"missing trait", {"Bad", {"Top"}, {}, {"m"}, {}, {}, {"Nope"}}},
        {"trait conflict", {"Bad", {"Top"}, {}, {}, {}, {}, {"A", "B"}}},
        {"open abstract method", {"Bad", {"Abstract"}, {}, {"m"}, {}, {}, {"A"}}},
    };
    for (const FailingDefinition& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row gets a new world, so every definition fails against the same types and traits.
        TypeWorld world;
        const uint32_t instance = struct_registry_alloc(world.registry, 0, {}).value();
        world.add_trait({"A", {}, {"conflict"}, {}, {}, {"trait_field"}});
        world.add_trait({"B", {}, {"conflict"}});
        StructDefinition top = make_struct({"Top", {}, {"top_field"}, {"inherited"}});
        // This default gives Top a counted field that types derived from it inherit, so a count
        // taken for such a copy would be missed if a failure did not return it.
        top.fields.emplace_back("shared", Value::struct_slot(instance));
        ASSERT_TRUE(struct_registry_incref(world.registry, instance).ok());
        ASSERT_TRUE(define_struct_type(world.registry, world.traits, std::move(top)).ok());
        world.defined({"Mid", {"Top"}});
        world.defined({"Abstract", {"Top"}, {}, {}, {}, {{"area", false}}});

        // Taken after the setup, so the comparison covers the failing definition alone. The rich
        // definition is built inside the call, and all it held must be back when that statement
        // ends.
        const Counts before;
        const uint32_t slot_count = struct_count(world.registry, instance);
        const std::size_t types = world.registry.types.size();
        auto result = define_struct_type(world.registry, world.traits,
                                         rich_definition(world.registry, row.outline, list, instance));
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(Counts(), before);
        EXPECT_EQ(struct_count(world.registry, instance), slot_count);
        EXPECT_EQ(world.registry.types.size(), types);
    }
    Py_DECREF(list);
}

TEST(TypeOwnership, ACountThatCannotBeTakenIsAnInternalErrorAndAppendsNothing) {
    TypeWorld world;
    const Counts before;
    // Base is accepted with the broken handle in it. The error comes when Derived needs its own
    // count on the inherited method, which cannot be taken on a dead handle.
    StructDefinition base = make_struct({"Base", {}, {"x"}, {"fine"}});
    base.methods.insert_or_assign("broken", ObjectRef::adopt(0xFFFFFF00u));  // a handle nobody holds
    ASSERT_TRUE(define_struct_type(world.registry, world.traits, std::move(base)).ok());

    auto derived = world.define({"Derived", {"Base"}, {"y"}, {"own"}});
    ASSERT_FALSE(derived.ok());
    EXPECT_EQ(derived.error().kind, TypeDefinitionErrorKind::Internal);
    EXPECT_EQ(derived.error().fault, ValueFault::ObjectTableDeadHandle);
    EXPECT_EQ(derived.error().text, "ObjectTable: dead handle");
    EXPECT_EQ(world.registry.types.size(), 1u);
    // Base still holds the slot of its method fine, while the snapshot dates from the empty world,
    // so the types are dropped before the totals are compared.
    world.registry.types.clear();
    EXPECT_EQ(Counts(), before);
}

TEST(TypeOwnership, ReplacingATraitGivesBackItsStructDefaults) {
    TypeWorld world;
    const uint32_t instance = struct_registry_alloc(world.registry, 0, {}).value();
    // Each round registers T again with a newly counted default. The replaced trait must give its
    // count back, so the total stays at 2, the instance and the current trait; otherwise the
    // rounds would read 2, 3, 4.
    for (int round = 0; round < 3; ++round) {
        TraitDefinition trait = make_trait({"T", {}, {"m"}});
        ASSERT_TRUE(struct_registry_incref(world.registry, instance).ok());
        trait.fields.emplace_back("owner", Value::struct_slot(instance));
        ASSERT_TRUE(register_trait(world.traits, std::move(trait), &world.registry).ok());
        EXPECT_EQ(struct_count(world.registry, instance), 2u);
    }
}

TEST(TypeOwnership, CopiedFieldSpecsAndObjectRefsCountIndependently) {
    const Counts before;
    {
        FieldSpec original("big", big_word());
        FieldSpec copy = original;
        // A move leaves nil behind, so the source has nothing to give back when it is assigned to
        // or destroyed later.
        FieldSpec moved = std::move(copy);
        EXPECT_EQ(copy.default_value, Value::nil());
        EXPECT_EQ(moved.default_value, original.default_value);
        copy = moved;
        EXPECT_EQ(copy.default_value, original.default_value);

        // The count follows the holders: 1 for ref, 2 with the copy second, still 2 when third
        // takes over from second. Assigning ref to third drops one and takes one on the same
        // handle, reset leaves 1, and the clone makes it 2 again.
        ObjectRef ref = function_ref("f");
        ObjectRef second = ref;
        EXPECT_EQ(object_table().count(ref.handle()), 2u);
        ObjectRef third = std::move(second);
        EXPECT_TRUE(second.empty());
        EXPECT_EQ(object_table().count(ref.handle()), 2u);
        third = ref;  // self-family assignment keeps the count right
        EXPECT_EQ(object_table().count(ref.handle()), 2u);
        third.reset();
        EXPECT_EQ(object_table().count(ref.handle()), 1u);
        // clone hands back a result that is tested before use, and its success counts like a copy:
        // the same handle, one more holder.
        auto cloned = ref.clone();
        ASSERT_TRUE(cloned.ok());
        EXPECT_EQ(object_table().count(ref.handle()), 2u);
        EXPECT_EQ(label_of(*cloned), "f");
    }
    EXPECT_EQ(Counts(), before);
}

}  // namespace
