/*
 * Checks who owns the references behind values and when they are released. A counted word starts
 * with one reference, cloning adds one, dropping takes one away, and the last drop releases what
 * the word holds. Containers take over the references of the items put into them, while dict keys
 * and set members are only read, so the caller still has to release those. The tests make plugin
 * objects with chosen handles, place them in containers, and then compare the recorded handles and
 * closed libraries with the expected order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "abi/plugin_values.h"
#include "plugin_value_testing.h"

namespace {

using namespace morvel::abi;
using plugin_value_testing::FakePlugin;
using plugin_value_testing::Held;
using plugin_value_testing::strong;
using Handles = std::vector<uint64_t>;

// The record of drops is reached through static functions and so is shared by all tests; clearing
// it before each one keeps earlier handles out of the exact lists compared here.
class PluginValueOwnership : public ::testing::Test {
protected:
    void SetUp() override { FakePlugin::reset(); }
};

// One freshly made word of every counted kind, each holding something counted inside.
std::vector<Value> one_of_each_counted_kind(uint64_t handle) {
    std::vector<Value> words;
    // The smallest int64 does not fit a small int word, so this int gets a counted block.
    words.push_back(vm_int_from_i64(std::numeric_limits<int64_t>::min()));
    words.push_back(vm_str_from_text("text"));
    const uint8_t raw[] = {9, 8, 7};
    words.push_back(vm_bytes_from(raw));
    // The list takes over both references, so the items are not dropped here. The tuple below does
    // the same.
    Value list_items[] = {vm_str_from_text("a"), vm_int_from_i64(1ll << 60)};
    words.push_back(vm_list_from(list_items));
    Value tuple_items[] = {vm_str_from_text("b"), vm_complex(1, 2)};
    words.push_back(vm_tuple_from(tuple_items));
    Value dict = vm_dict_new();
    Held key(vm_str_from_text("k"));  // the key word is only read
    EXPECT_TRUE(vm_dict_set(dict, key.get(), vm_str_from_text("v")).ok());
    words.push_back(dict);
    Value set = vm_set_new();
    // Like the dict key, the member is only read by the set, so Held has to release the caller's
    // own reference.
    Held member(vm_str_from_text("m"));
    EXPECT_TRUE(vm_set_add(set, member.get()).ok());
    words.push_back(set);
    AttrTable attributes;
    attributes.set("x", vm_str_from_text("attribute"));
    words.push_back(vm_module_new("mod", std::move(attributes)));
    words.push_back(vm_type_object_new());
    AttrTable meta;
    meta.set("y", vm_bytes_from(raw));
    words.push_back(vm_meta_new(std::move(meta)));
    // The one word here whose release can be seen from outside, through its handle.
    words.push_back(FakePlugin::object(handle));
    words.push_back(vm_complex(1.5, -2.5));
    return words;
}

// The round number serves as the handle, so the record must hold 0 to 199, each once and in order.
// A missing number would mean a lost drop, a repeated one a double drop.
TEST_F(PluginValueOwnership, ClonesAndDropsBalanceForEveryCountedKind) {
    // Leak and double-free checks come from the sanitizer build; here the counts are checked.
    for (int round = 0; round < 200; ++round) {
        std::vector<Value> words = one_of_each_counted_kind(round);
        for (Value w : words) {
            // Has to come before the count is read, as a small word has no block to read it from.
            ASSERT_TRUE(is_counted(w));
            EXPECT_EQ(strong(w), 1u);
            for (int i = 0; i < 3; ++i) vm_value_clone(w);
            EXPECT_EQ(strong(w), 4u);
            for (int i = 0; i < 3; ++i) vm_drop(w);
            EXPECT_EQ(strong(w), 1u);
            // Takes the count from 1 to 0 and frees the block, so w must not be used after this.
            vm_drop(w);
        }
    }
    Handles expected;
    for (uint64_t h = 0; h < 200; ++h) expected.push_back(h);
    EXPECT_EQ(FakePlugin::dropped(), expected);
}

TEST_F(PluginValueOwnership, SmallWordsOwnNothing) {
    const Value small[] = {vm_small_int(5), vm_bool(true), vm_none(), vm_enum_symbol(1),
                           vm_struct_word(2), vm_function(3), vm_type_word(4), vm_float(1.0),
                           small_word(Tag::Unused, 1)};
    for (Value v : small) {
        vm_value_clone(v);  // must not dereference anything
        vm_drop(v);
        vm_drop(v);
    }
}

// The inner list sits between 1 and 4, and its items 2 and 3 must come out there: a nested
// container is emptied at its own place and not after its neighbours.
TEST_F(PluginValueOwnership, DroppingAListReleasesEachItemOnceInOrder) {
    Value inner[] = {FakePlugin::object(2), FakePlugin::object(3)};
    Value outer[] = {FakePlugin::object(1), vm_list_from(inner), FakePlugin::object(4)};
    Value list = vm_list_from(outer);
    vm_drop(list);
    EXPECT_EQ(FakePlugin::dropped(), (Handles{1, 2, 3, 4}));
}

TEST_F(PluginValueOwnership, DroppingATupleOrDictReleasesInOrder) {
    Value items[] = {FakePlugin::object(10), FakePlugin::object(11)};
    vm_drop(vm_tuple_from(items));
    EXPECT_EQ(FakePlugin::dropped(), (Handles{10, 11}));

    // Clears the 10 recorded for the tuple, since the dict below uses that handle again.
    FakePlugin::reset();
    Value dict = vm_dict_new();
    // The keys go in as 3, 1, 2, so release in insertion order can be told from release in key
    // order.
    ASSERT_TRUE(vm_dict_set(dict, vm_small_int(3), FakePlugin::object(30)).ok());
    ASSERT_TRUE(vm_dict_set(dict, vm_small_int(1), FakePlugin::object(10)).ok());
    ASSERT_TRUE(vm_dict_set(dict, vm_small_int(2), FakePlugin::object(20)).ok());
    // Replacing drops the old value at once and keeps the position.
    ASSERT_TRUE(vm_dict_set(dict, vm_float(1.0), FakePlugin::object(11)).ok());
    // The float 1.0 equals the int key 1, so it replaced that entry instead of adding a fourth.
    // Handle 11 now stands second, which gives 30, 11, 20 when the dict goes.
    EXPECT_EQ(FakePlugin::dropped(), (Handles{10}));
    vm_drop(dict);
    EXPECT_EQ(FakePlugin::dropped(), (Handles{10, 30, 11, 20}));
}

TEST_F(PluginValueOwnership, SharedItemsLiveUntilTheirLastHolder) {
    Value shared = FakePlugin::object(7);
    // Each container takes over one reference, so two containers need two; without the clone the
    // second drop would touch a freed object.
    vm_value_clone(shared);
    Value first[] = {shared};
    Value second[] = {shared};
    Value a = vm_list_from(first);
    Value b = vm_tuple_from(second);
    EXPECT_EQ(strong(shared), 2u);
    vm_drop(a);
    EXPECT_TRUE(FakePlugin::dropped().empty());
    EXPECT_EQ(strong(shared), 1u);
    vm_drop(b);
    EXPECT_EQ(FakePlugin::dropped(), (Handles{7}));
}

// A real plugin's drop callback is code inside its library, so the library must stay open until
// the last object has been dropped. Each object holds its own reference: dropping handle 100
// leaves the library open, and dropping 200 closes it.
TEST_F(PluginValueOwnership, PluginObjectCallsDropOnceThenClosesItsLibrary) {
    PluginLibraryRef library = FakePlugin::open_library();
    Value first = FakePlugin::object(100, library);
    Value second = FakePlugin::object(200, library);
    library.reset();  // the objects hold the only references now
    vm_value_clone(first);
    vm_drop(first);
    EXPECT_TRUE(FakePlugin::dropped().empty());
    vm_drop(first);
    EXPECT_EQ(FakePlugin::dropped(), (Handles{100}));
    EXPECT_EQ(FakePlugin::libraries_closed(), 0);
    vm_drop(second);
    EXPECT_EQ(FakePlugin::dropped(), (Handles{100, 200}));
    EXPECT_EQ(FakePlugin::libraries_closed(), 1);
}

TEST_F(PluginValueOwnership, PluginObjectWithoutDropCallbackStillReleasesItsLibrary) {
    PluginObjectOps ops;
    ops.library = FakePlugin::open_library();
    // The operations are moved so that the object has the only library reference; a copy left in
    // ops would keep the library open after the drop.
    Value object = vm_plugin_object_new(std::move(ops), 5);
    EXPECT_EQ(FakePlugin::libraries_closed(), 0);
    vm_drop(object);
    EXPECT_TRUE(FakePlugin::dropped().empty());
    EXPECT_EQ(FakePlugin::libraries_closed(), 1);
}

TEST_F(PluginValueOwnership, CopiedOperationsShareTheLibraryReference) {
    PluginObjectOps ops = FakePlugin::ops(FakePlugin::open_library());
    PluginObjectOps copy = ops;
    // Both copies point to one library record with one count. Overwriting ops takes it from 2 to
    // 1, and overwriting copy takes it to 0, which closes the library.
    EXPECT_EQ(copy.library.get()->references.load(), 2u);
    ops = PluginObjectOps();
    EXPECT_EQ(FakePlugin::libraries_closed(), 0);
    copy = PluginObjectOps();
    EXPECT_EQ(FakePlugin::libraries_closed(), 1);
}

TEST_F(PluginValueOwnership, ModulesAndMetaObjectsReleaseTheirTables) {
    AttrTable attributes;
    attributes.set("a", FakePlugin::object(1));
    attributes.set("b", FakePlugin::object(2));
    attributes.set("a", FakePlugin::object(3));  // replaces in place, dropping 1
    EXPECT_EQ(FakePlugin::dropped(), (Handles{1}));
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes.entries()[0].first, "a");
    Value module = vm_module_new("m", std::move(attributes));
    vm_module(module)->shared->set("s", FakePlugin::object(4));
    // A second holder of the shared table, so dropping the module releases its own attributes, 3
    // at "a" and then 2 at "b", but not the 4 stored in the shared table.
    std::shared_ptr<AttrTable> shared = vm_module(module)->shared;
    vm_drop(module);
    EXPECT_EQ(FakePlugin::dropped(), (Handles{1, 3, 2}));
    shared.reset();  // the shared table goes with its last holder
    EXPECT_EQ(FakePlugin::dropped(), (Handles{1, 3, 2, 4}));

    AttrTable table;
    table.set("x", FakePlugin::object(5));
    vm_drop(vm_meta_new(std::move(table)));
    EXPECT_EQ(FakePlugin::dropped(), (Handles{1, 3, 2, 4, 5}));
}

TEST_F(PluginValueOwnership, KeysShareTheirBlocks) {
    Held text(vm_str_from_text("key"));
    Held big(vm_int_from_i64(1ll << 62));
    Value dict = vm_dict_new();
    ASSERT_TRUE(vm_dict_set(dict, text.get(), vm_none()).ok());
    Value tuple_items[] = {text.get(), big.get()};
    // The tuple will take over one reference to each item, while text and big keep theirs, so both
    // are cloned first.
    vm_value_clone(text.get());
    vm_value_clone(big.get());
    Held tuple(vm_tuple_from(tuple_items));
    ASSERT_TRUE(vm_dict_set(dict, tuple.get(), vm_none()).ok());
    EXPECT_EQ(strong(text.get()), 4u);  // held, in the tuple, the str key, the tuple's key
    EXPECT_EQ(strong(big.get()), 3u);
    {
        auto keys = vm_dict_keys(dict);
        ASSERT_TRUE(keys.ok());
        EXPECT_EQ(keys->at(0).bits, text.get().bits);  // the key's block, shared again
        // Four as before, plus one for the returned str key and one inside the tuple that is
        // rebuilt from its key.
        EXPECT_EQ(strong(text.get()), 6u);  // the str key, and inside the rebuilt tuple
        // The returned keys belong to the caller; dropping them, the rebuilt tuple included,
        // brings the count back to 4.
        for (Value k : *keys) vm_drop(k);
    }
    vm_drop(dict);
    // The dict gives up its two references, leaving the one in text and the one in the tuple. For
    // big, 3 goes down to 2 because only the tuple key held it.
    EXPECT_EQ(strong(text.get()), 2u);
    EXPECT_EQ(strong(big.get()), 2u);
}

// A release that called itself for each level would need a million stack frames and overflow the
// stack. Lists and tuples alternate, so the release has to pass from one kind to the other without
// recursion too.
TEST_F(PluginValueOwnership, DeeplyNestedValuesDropWithoutRecursion) {
    Value value = FakePlugin::object(42);
    for (int depth = 0; depth < 1000000; ++depth) {
        Value items[] = {value};
        // The new container takes over the only reference to the previous one, so dropping the
        // outermost releases the whole chain down to handle 42.
        value = depth % 2 == 0 ? vm_list_from(items) : vm_tuple_from(items);
    }
    vm_drop(value);
    EXPECT_EQ(FakePlugin::dropped(), (Handles{42}));
}

}  // namespace
