// The StructRegistry: allocation and last-in first-out reuse, counts, the cascade free, the
// *_current variants, and copying registries.
#include "values/bigint.h"
#include "values/object_table.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace morvel::values;

// A failed allocation is recorded as a test failure and yields UINT32_MAX, so the test runs on
// with a handle beyond the table instead of reading a value out of an error. The default type
// index 0 needs no registered type.
uint32_t alloc(StructRegistry& registry, FieldArray fields = {}, uint32_t type = 0) {
    auto handle = struct_registry_alloc(registry, type, std::move(fields));
    EXPECT_TRUE(handle.ok());
    return handle.ok() ? *handle : UINT32_MAX;
}

// Making the word takes no count. When it goes into a field list, the count the caller got from
// alloc passes to that field, so the caller must not decref the handle as well unless it first
// took another count.
Value slot_word(uint32_t handle) { return Value::struct_slot(handle); }

// Freeing 1 and then 2 leaves the stack as {1, 2}. The next allocations pop 2, then 1, and only
// with the stack empty does the table grow to handle 3.
TEST(StructRegistry, FreedSlotsAreReusedLastInFirstOut) {
    StructRegistry registry;
    EXPECT_EQ(alloc(registry), 0u);
    EXPECT_EQ(alloc(registry), 1u);
    EXPECT_EQ(alloc(registry), 2u);
    ASSERT_TRUE(struct_registry_decref(registry, 1).ok());
    ASSERT_TRUE(struct_registry_decref(registry, 2).ok());
    EXPECT_EQ(alloc(registry), 2u);
    EXPECT_EQ(alloc(registry), 1u);
    EXPECT_EQ(alloc(registry), 3u);
    EXPECT_EQ(struct_registry_live_count(registry), 4u);
}

TEST(StructRegistry, ADecrementAboveZeroKeepsTheSlot) {
    StructRegistry registry;
    uint32_t h = alloc(registry, {Value::small_int(1), Value::small_int(2)}, 0);
    ASSERT_TRUE(struct_registry_incref(registry, h).ok());
    // A new slot starts with a count of 1, held by whoever allocated it, so one incref makes 2.
    EXPECT_EQ(registry.slots[h].load_count(), 2u);
    ASSERT_TRUE(struct_registry_decref(registry, h).ok());
    EXPECT_TRUE(registry.slots[h].live);
    EXPECT_EQ(registry.slots[h].load_count(), 1u);
    EXPECT_EQ(registry.slots[h].fields, (FieldArray{Value::small_int(1), Value::small_int(2)}));
    // Going from 2 to 1 must not push the handle: a later alloc would then hand out a slot that
    // still has a holder.
    EXPECT_TRUE(registry.free.empty());
}

// Whether a slot is in use is told by its live flag, not by its field list. An instance with no
// fields can still be counted up and down, and it dies when the second decref takes the count from
// 1 to 0.
TEST(StructRegistry, ALiveSlotWithoutFieldsIsNotFree) {
    StructRegistry registry;
    uint32_t h = alloc(registry, {});
    EXPECT_TRUE(registry.slots[h].live);
    EXPECT_TRUE(struct_registry_incref(registry, h).ok());
    ASSERT_TRUE(struct_registry_decref(registry, h).ok());
    ASSERT_TRUE(struct_registry_decref(registry, h).ok());
    EXPECT_FALSE(registry.slots[h].live);
}

TEST(StructRegistry, DeadAndOutOfRangeHandlesAreFaults) {
    StructRegistry registry;
    uint32_t h = alloc(registry);
    ASSERT_TRUE(struct_registry_decref(registry, h).ok());
    // Handle 0 lies inside the table but its slot is dead, which gives a different fault for each
    // operation. Handle 5 lies past the single slot, and there both operations report the same
    // fault.
    EXPECT_EQ(struct_registry_incref(registry, h).error(), ValueFault::StructDeadHandleIncref);
    EXPECT_EQ(struct_registry_decref(registry, h).error(), ValueFault::StructDeadHandleDecref);
    EXPECT_EQ(struct_registry_incref(registry, 5).error(), ValueFault::StructHandleOutOfRange);
    EXPECT_EQ(struct_registry_decref(registry, 5).error(), ValueFault::StructHandleOutOfRange);
    // A second push of the same handle would let two later allocations share one slot, so the
    // refused decref has to leave the stack alone.
    EXPECT_EQ(registry.free, std::vector<uint32_t>{h});  // nothing changed by the refusals
    EXPECT_EQ(value_fault_text(ValueFault::StructDeadHandleIncref), "StructRegistry: dead handle on incref");
    EXPECT_EQ(value_fault_text(ValueFault::StructDeadHandleDecref), "StructRegistry: dead handle on decref");
}

TEST(StructRegistry, FreeingAnInstanceFreesWhatOnlyItKeptAlive) {
    StructRegistry registry;
    uint32_t second = alloc(registry, {Value::small_int(7)});
    uint32_t first = alloc(registry, {slot_word(second)});  // the only reference to second
    // The count of first drops to 0, and the walk over its fields then drops second from 1 to 0.
    // The stack ends as {1, 0}, which is why second, handle 0, comes back before first.
    ASSERT_TRUE(struct_registry_decref(registry, first).ok());
    EXPECT_EQ(struct_registry_live_count(registry), 0u);
    EXPECT_EQ(alloc(registry), second);  // pushed last, reused first
    EXPECT_EQ(alloc(registry), first);
}

TEST(StructRegistry, CascadeFreesDepthFirstInFieldOrder) {
    // a = {b, c}, b = {d}: handles are pushed a, b, d, c, so reuse runs c, d, b, a.
    StructRegistry registry;
    // Children are allocated before their holders because a field needs a handle that exists. This
    // gives d = 0, c = 1, b = 2 and a = 3, so the expected stack below is {3, 2, 0, 1} in numbers.
    uint32_t d = alloc(registry);
    uint32_t c = alloc(registry);
    uint32_t b = alloc(registry, {slot_word(d)});
    // The small integer between the two slot words makes the cascade step over a field that refers
    // to no instance and still reach c.
    uint32_t a = alloc(registry, {slot_word(b), Value::small_int(0), slot_word(c)});
    ASSERT_TRUE(struct_registry_decref(registry, a).ok());
    EXPECT_EQ(registry.free, (std::vector<uint32_t>{a, b, d, c}));
    EXPECT_EQ(alloc(registry), c);
    EXPECT_EQ(alloc(registry), d);
    EXPECT_EQ(alloc(registry), b);
    EXPECT_EQ(alloc(registry), a);
}

TEST(StructRegistry, SharedInstanceSurvivesUntilItsLastHolderGoes) {
    StructRegistry registry;
    uint32_t shared = alloc(registry);
    // Two fields are going to hold this instance, so it needs two counts: one from alloc and one
    // from here. Releasing x takes the count to 1, and releasing y takes it to 0 and frees the
    // slot.
    ASSERT_TRUE(struct_registry_incref(registry, shared).ok());
    uint32_t x = alloc(registry, {slot_word(shared)});
    uint32_t y = alloc(registry, {slot_word(shared)});
    ASSERT_TRUE(struct_registry_decref(registry, x).ok());
    EXPECT_TRUE(registry.slots[shared].live);
    ASSERT_TRUE(struct_registry_decref(registry, y).ok());
    EXPECT_FALSE(registry.slots[shared].live);
}

// A cascade that called itself once per link would nest a million calls deep here, enough to
// overflow a usual thread stack. The pending work has to be kept somewhere other than the call
// stack.
TEST(StructRegistry, AMillionLongChainIsFreedByItsHead) {
    constexpr uint32_t kLength = 1'000'000;
    StructRegistry registry;
    uint32_t next = alloc(registry, {Value::small_int(-1)});
    // The tail is handle 0 and instance i refers to i - 1, so the loop ends with next at 999999,
    // the head. Each link holds the one count of its successor, and a single decref can release
    // them all.
    for (uint32_t i = 1; i < kLength; ++i) next = alloc(registry, {slot_word(next), Value::small_int(i)});
    ASSERT_EQ(registry.slots.size(), kLength);
    ASSERT_TRUE(struct_registry_decref(registry, next).ok());
    EXPECT_EQ(struct_registry_live_count(registry), 0u);
    ASSERT_EQ(registry.free.size(), kLength);
    EXPECT_EQ(registry.free.front(), next);  // the head first, the tail last
    EXPECT_EQ(registry.free.back(), 0u);
}

TEST(StructRegistry, FreedFieldsGiveBackPythonObjectsAndBigIntegers) {
    StructRegistry registry;
    PyObject* object = PyList_New(0);
    // The baselines are taken before the table gets its reference, so the final comparisons show
    // that this reference, the table slot and the integer block were each given back exactly once.
    Py_ssize_t base = Py_REFCNT(object);
    std::size_t blocks = live_bigint_blocks();
    std::size_t live_objects = object_table().live_slots();
    // The table takes over the reference it is given. Py_NewRef makes an extra one for it, and the
    // test keeps its own so that it can still read the reference count after the slot is freed.
    uint32_t handle = object_table_insert(Py_NewRef(object)).value();
    // 2^60 is too large for a word to hold inline, so value_from_i64 puts it in a counted heap
    // block. That is the one extra block expected on the next line.
    uint32_t h = alloc(registry, {Value::py_handle(handle), value_from_i64(int64_t{1} << 60)});
    EXPECT_EQ(live_bigint_blocks(), blocks + 1);
    ASSERT_TRUE(struct_registry_decref(registry, h).ok());
    EXPECT_EQ(live_bigint_blocks(), blocks);
    EXPECT_EQ(object_table().live_slots(), live_objects);
    EXPECT_EQ(Py_REFCNT(object), base);
    Py_DECREF(object);
}

TEST(StructRegistry, ABrokenFieldIsReportedAndTheRestStillGivenBack) {
    StructRegistry registry;
    std::size_t blocks = live_bigint_blocks();
    uint32_t child = alloc(registry);
    // The bad handle 999 comes first on purpose: a release that stopped at the first fault would
    // leave both the child and the integer block behind.
    uint32_t h = alloc(registry, {Value::struct_slot(999), slot_word(child), value_from_i64(int64_t{1} << 60)});
    auto freed = struct_registry_decref(registry, h);
    ASSERT_FALSE(freed.ok());
    EXPECT_EQ(freed.error(), ValueFault::StructHandleOutOfRange);
    // The error result does not mean that nothing happened. The instance itself is freed along
    // with its child, so a caller must not retry the decref after such a fault.
    EXPECT_EQ(struct_registry_live_count(registry), 0u);
    EXPECT_EQ(live_bigint_blocks(), blocks);
}

TEST(StructRegistry, CurrentVariantsUseTheThreadsRegistry) {
    // Without a current registry the two variants fail differently: the incref just returns false,
    // while the allocation returns a fault that names the reason.
    EXPECT_FALSE(struct_registry_incref_current(0, false));  // none current
    auto none = struct_registry_alloc_current({}, 0, false);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), ValueFault::NoCurrentStructRegistry);

    StructRegistry registry;
    VmThreadContext context;
    context.structs = &registry;
    // The scope is declared after the registry and is therefore destroyed before it, so the
    // thread's context does not keep pointing at a registry that is gone.
    VmContextScope scope(context);
    // The last argument marks the new instance as hashed, which the flag checks below read back as
    // 1 and 0.
    uint32_t hashed = struct_registry_alloc_current({Value::small_int(1)}, 0, true).value();
    uint32_t plain = struct_registry_alloc_current({}, 0, false).value();
    EXPECT_EQ(registry.slots[hashed].hashed, 1);
    EXPECT_EQ(registry.slots[plain].hashed, 0);

    EXPECT_FALSE(struct_registry_incref_current(50, true));  // beyond the table
    // Passing true also sets the flag on a slot that was allocated without it, so plain goes from
    // 0 to 1 while its count goes from 1 to 2.
    ASSERT_TRUE(struct_registry_incref_current(plain, true));
    EXPECT_EQ(registry.slots[plain].load_count(), 2u);
    EXPECT_EQ(registry.slots[plain].hashed, 1);
    ASSERT_TRUE(struct_registry_decref(registry, plain).ok());
    ASSERT_TRUE(struct_registry_decref(registry, plain).ok());
    EXPECT_FALSE(struct_registry_incref_current(plain, false));  // free
    // The failed incref on the free slot neither revived it nor took its handle off the stack.
    EXPECT_EQ(registry.free, std::vector<uint32_t>{plain});

    // Reuse of a hashed slot by the plain allocation clears the flag.
    ASSERT_TRUE(struct_registry_decref(registry, hashed).ok());
    // The stack now reads {plain, hashed}, so this allocation pops the slot whose flag was set.
    uint32_t reused = alloc(registry);
    EXPECT_EQ(reused, hashed);
    EXPECT_EQ(registry.slots[reused].hashed, 0);
}

TEST(StructRegistry, StructWordsAreClonedThroughTheCurrentRegistryOnly) {
    StructRegistry registry;
    uint32_t h = alloc(registry);
    Value word = slot_word(h);
    ASSERT_TRUE(value_clone(word).ok());  // no registry current: nothing
    EXPECT_EQ(registry.slots[h].load_count(), 1u);
    {
        // The fourth member of the context is the registry pointer. With it in place, the same
        // value_clone call that did nothing above now takes the count from 1 to 2.
        VmContextScope scope({nullptr, nullptr, nullptr, &registry});
        ASSERT_TRUE(value_clone(word).ok());
        EXPECT_EQ(registry.slots[h].load_count(), 2u);
        ASSERT_TRUE(value_drop(word).ok());  // struct words go back through the registry only
        EXPECT_EQ(registry.slots[h].load_count(), 2u);
        // Once a registry is current, a clone checks the handle and passes on the registry's own
        // fault, both for a handle past the table and for a dead slot.
        EXPECT_EQ(value_clone(slot_word(77)).error(), ValueFault::StructHandleOutOfRange);
        // Two decrefs are needed, one for the count from alloc and one for the count from the
        // clone, since value_drop returned neither.
        ASSERT_TRUE(struct_registry_decref(registry, h).ok());
        ASSERT_TRUE(struct_registry_decref(registry, h).ok());
        EXPECT_EQ(value_clone(word).error(), ValueFault::StructDeadHandleIncref);
    }
}

TEST(StructRegistry, AFullRegistryRefusesAndGivesTheFieldsBack) {
    StructRegistry registry;
    registry.max_slots = 1;
    std::size_t blocks = live_bigint_blocks();
    // This takes the one permitted slot. As nothing is freed afterwards, the next allocation has
    // neither a free handle to reuse nor room to grow.
    alloc(registry);
    // The field list is handed over even when the call is refused, so the registry must release
    // its words. The caller has no handle through which it could do so later, and the block would
    // leak.
    auto refused = struct_registry_alloc(registry, 0, {value_from_i64(int64_t{1} << 60)});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ValueFault::StructRegistryFull);
    EXPECT_EQ(live_bigint_blocks(), blocks);
}

TEST(StructRegistry, HashedInstancesRefuseMutationWithTheTypeName) {
    EXPECT_EQ(hashed_instance_mutation_text("Point"),
              "cannot mutate 'Point' after it has been hashed (used as dict/set key)");
}

TEST(StructRegistry, TypesAreAppendedWithTheirIndex) {
    StructRegistry registry;
    EXPECT_EQ(struct_registry_add_type(registry, {"Point", {"x", "y"}, 99}), 0u);
    // The index passed in is replaced by the position in the list: this type arrives with 0 and is
    // stored with 1. A repeated name does not merge with or overwrite the earlier entry, so both
    // shapes of Point stay available.
    EXPECT_EQ(struct_registry_add_type(registry, {"Point", {"x", "y", "z"}, 0}), 1u);
    EXPECT_EQ(registry.types[1].index, 1u);
    EXPECT_EQ(registry.types[0].field_names.size(), 2u);
}

// The serial a slot keeps is its registry's type's at the slot's index, so a cache entry made
// for that type proves the slot's type: copies take the serial of the type the destination holds
// at that index (which its type table answers for the slot), and 0 where it holds none.
TEST(StructRegistry, ASlotKeepsTheSerialOfItsRegistrysTypeAtItsIndex) {
    StructRegistry source;
    struct_registry_add_type(source, {"A", {"x"}});
    struct_registry_add_type(source, {"B", {"y"}});
    const uint32_t of_a = alloc(source, {}, 0);
    const uint32_t of_b = alloc(source, {}, 1);
    // Type index 2 is past the two registered types. The allocation still succeeds, and serial 0
    // marks the slot as having no type to match.
    const uint32_t past = alloc(source, {}, 2);
    EXPECT_NE(source.slots[of_a].type_serial, 0u);
    EXPECT_EQ(source.slots[of_a].type_serial, source.types[0].serial);
    EXPECT_EQ(source.slots[of_b].type_serial, source.types[1].serial);
    EXPECT_EQ(source.slots[past].type_serial, 0u) << "an index with no type";

    StructRegistry destination;
    // The same name at the same index still gets a serial of its own, so something cached for the
    // source's A, with one field, does not match this A with two.
    struct_registry_add_type(destination, {"A", {"x", "z"}});
    ASSERT_TRUE(struct_registry_copy_live(source, destination).ok());
    EXPECT_EQ(destination.slots[of_a].type_serial, destination.types[0].serial);
    EXPECT_NE(destination.slots[of_a].type_serial, source.types[0].serial);
    EXPECT_EQ(destination.slots[of_b].type_serial, 0u) << "the destination holds no type at index 1";

    auto copy = struct_registry_copy(source);
    ASSERT_TRUE(copy.ok());
    // A whole copy brings the type list along with its serials, so here the slots can keep the
    // source's serials and still agree with the copy's own types.
    for (uint32_t handle : {of_a, of_b, past}) {
        EXPECT_EQ(copy->slots[handle].type_serial, source.slots[handle].type_serial) << handle;
    }
    EXPECT_EQ(copy->slots[of_b].type_serial, copy->types[1].serial);
}

TEST(StructRegistryCopyLive, FillsFreeAndMissingSlotsUnderTheSameHandles) {
    StructRegistry source;
    for (int i = 0; i < 6; ++i) alloc(source, {Value::small_int(100 + i)});
    for (uint32_t h : {1u, 2u, 3u, 4u}) ASSERT_TRUE(struct_registry_decref(source, h).ok());
    ASSERT_TRUE(struct_registry_incref(source, 5).ok());
    source.slots[5].hashed = 1;

    StructRegistry destination;
    alloc(destination, {Value::small_int(7)});
    alloc(destination);
    ASSERT_TRUE(struct_registry_decref(destination, 1).ok());
    destination.free.clear();  // slot 1 free but not on the stack

    // Only source slots 0 and 5 are live. Placing 5 under its own handle means growing the table
    // from 2 to 6 slots, and 2, 3 and 4 become dead fillers on the way.
    ASSERT_TRUE(struct_registry_copy_live(source, destination).ok());
    ASSERT_EQ(destination.slots.size(), 6u);
    // Slot 0 is live on both sides, and the destination's 7 wins over the source's 100.
    EXPECT_EQ(destination.slots[0].fields, FieldArray{Value::small_int(7)});  // kept
    for (uint32_t j : {1u, 2u, 3u, 4u}) EXPECT_FALSE(destination.slots[j].live) << j;
    EXPECT_TRUE(destination.free.empty());  // fillers are not offered for reuse
    EXPECT_TRUE(destination.slots[5].live);
    EXPECT_EQ(destination.slots[5].fields, FieldArray{Value::small_int(105)});
    EXPECT_EQ(destination.slots[5].load_count(), 2u);
    EXPECT_EQ(destination.slots[5].hashed, 1);
    // With the free stack empty, a new allocation cannot land in a filler and extends the table to
    // handle 6 instead.
    EXPECT_EQ(alloc(destination), 6u);
}

TEST(StructRegistryCopyLive, AFilledSlotLeavesTheFreeStack) {
    StructRegistry source;
    alloc(source);
    alloc(source, {Value::small_int(11)});
    StructRegistry destination;
    alloc(destination);
    alloc(destination);
    alloc(destination);
    ASSERT_TRUE(struct_registry_decref(destination, 2).ok());
    ASSERT_TRUE(struct_registry_decref(destination, 1).ok());
    ASSERT_EQ(destination.free, (std::vector<uint32_t>{2, 1}));
    ASSERT_TRUE(struct_registry_copy_live(source, destination).ok());
    EXPECT_EQ(destination.slots[1].fields, FieldArray{Value::small_int(11)});
    // Slot 1 was free and has now been filled, so its entry must go or the next alloc would
    // overwrite a live instance. Slot 2 has no counterpart in the source and stays on offer.
    EXPECT_EQ(destination.free, std::vector<uint32_t>{2});
}

TEST(StructRegistryCopyLive, CopiedWordsHoldCountsOfTheirOwn) {
    std::size_t live_objects = object_table().live_slots();
    std::size_t blocks = live_bigint_blocks();
    StructRegistry destination;
    uint32_t kept = alloc(destination, {Value::small_int(1)});
    {
        StructRegistry source;
        alloc(source);  // slot 0, live in both: the destination keeps its own
        uint32_t object = object_table_insert(PyLong_FromLong(123456789)).value();
        // Slot 1 refers to slot 0, which the destination keeps, and to new slot 2.
        uint32_t inner = alloc(source, {Value::small_int(2)});
        ASSERT_EQ(inner, 1u);
        alloc(source, {Value::py_handle(object), value_from_i64(int64_t{1} << 60), Value::struct_slot(kept),
                       Value::struct_slot(inner)});
        // The field in slot 2 refers to slot 0 without having taken a count, so this adds the one
        // it needs. The source's slot 0 then stands at 2: its own allocation and that field.
        ASSERT_TRUE(struct_registry_incref(source, 0).ok());
        // Slots 1 and 2 are new to the destination and arrive with their counts. Slot 0 was
        // already there, so its own count of 1 is raised by one for the copied field that refers
        // to it.
        ASSERT_TRUE(struct_registry_copy_live(source, destination).ok());
        EXPECT_EQ(object_table().count(object), 2u);
        EXPECT_EQ(destination.slots[kept].load_count(), 2u);  // the new reference from slot 2
    }  // the source goes, with its counts
    EXPECT_EQ(object_table().live_slots(), live_objects + 1);
    // This cascades through all four fields: the object and the integer block lose their last
    // holder, slot 1 falls from 1 to 0, and slot 0 falls from 2 to 1 and lives on.
    ASSERT_TRUE(struct_registry_decref(destination, 2).ok());
    EXPECT_EQ(object_table().live_slots(), live_objects);
    EXPECT_EQ(live_bigint_blocks(), blocks);
    EXPECT_FALSE(destination.slots[1].live);
    EXPECT_TRUE(destination.slots[kept].live);
    EXPECT_EQ(destination.slots[kept].load_count(), 1u);
}

TEST(StructRegistryCopy, AWholeCopyKeepsSlotsCountsFlagsAndFreeStack) {
    std::size_t blocks = live_bigint_blocks();
    StructRegistry source;
    struct_registry_add_type(source, {"Node", {"value", "next"}, 0});
    uint32_t a = alloc(source, {value_from_i64(int64_t{1} << 55), Value::nil()});
    uint32_t b = alloc(source, {Value::small_int(1), slot_word(a)});
    uint32_t c = alloc(source);
    ASSERT_TRUE(struct_registry_incref(source, b).ok());
    source.slots[b].hashed = 1;
    ASSERT_TRUE(struct_registry_decref(source, c).ok());

    StructRegistry copy = struct_registry_copy(source).value();
    EXPECT_EQ(copy.types.size(), 1u);
    EXPECT_EQ(copy.types[0].name, "Node");
    EXPECT_EQ(copy.free, source.free);
    EXPECT_EQ(copy.slots[b].load_count(), 2u);
    EXPECT_EQ(copy.slots[b].hashed, 1);
    EXPECT_EQ(copy.slots[b].fields, source.slots[b].fields);
    EXPECT_FALSE(copy.slots[c].live);
    // The copy shares the integer block and raises its strong count to 2 instead of duplicating
    // the digits.
    EXPECT_EQ(bigint_block(copy.slots[a].fields[0])->header.strong.load(), 2u);

    // The two are released independently.
    ASSERT_TRUE(struct_registry_decref(source, b).ok());
    ASSERT_TRUE(struct_registry_decref(source, b).ok());
    EXPECT_FALSE(source.slots[a].live);
    // The source's b had a count of 2, so the second decref freed it and, through its field, a.
    // The block survives on the count that the copy holds.
    EXPECT_EQ(live_bigint_blocks(), blocks + 1);
    EXPECT_EQ(alloc(copy), c);
    EXPECT_EQ(integer_to_i64(copy.slots[a].fields[0]), int64_t{1} << 55);
}

TEST(StructRegistry, DestroyingARegistryGivesBackItsWords) {
    std::size_t blocks = live_bigint_blocks();
    std::size_t live_objects = object_table().live_slots();
    {
        StructRegistry registry;
        uint32_t object = object_table_insert(PyList_New(0)).value();
        uint32_t inner = alloc(registry, {value_from_i64(int64_t{1} << 50)});
        alloc(registry, {Value::py_handle(object), slot_word(inner)});
        StructRegistry moved = std::move(registry);
        // The move must leave the old registry without slots, or its destructor would release the
        // same words a second time.
        EXPECT_TRUE(registry.slots.empty());
        StructRegistry target;
        alloc(target, {value_from_i64(int64_t{1} << 51)});
        target = std::move(moved);  // gives back target's own words first
        // The block for 2^51 went with target's old contents, which leaves the one for 2^50 that
        // came through both moves.
        EXPECT_EQ(live_bigint_blocks(), blocks + 1);
    }
    EXPECT_EQ(live_bigint_blocks(), blocks);
    EXPECT_EQ(object_table().live_slots(), live_objects);
}

}  // namespace
