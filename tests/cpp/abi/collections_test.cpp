/*
 * Exercises the list, dict and set functions of the plugin ABI: growth, insertion order, key
 * matching, refusals and borrow conflicts. Containers and heap words sit in Held, which gives up
 * its reference at the end of the scope, while the words a reader returns go through read into a
 * Words that drops them. Pushing to a list hands over the caller's reference, so a test that still
 * needs the word clones it first. Reference counts and the drops recorded by FakePlugin show
 * whether ownership came out even.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "abi/collections.h"
#include "abi/heap_values.h"
#include "abi/value_ops.h"
#include "plugin_value_testing.h"

namespace {

using namespace morvel::abi;
using plugin_value_testing::FakePlugin;
using plugin_value_testing::Held;
using plugin_value_testing::strong;

// Drops every word of a reader's result after checking it.
struct Words {
    // Each word carries one reference of its own, which the destructor gives back, so two Words
    // must not hold the same result.
    std::vector<Value> words;
    ~Words() {
        for (Value w : words) vm_drop(w);
    }
};

// A failed result marks the test as failed but still returns an empty Words, so callers assert the
// size before they index into it.
Words read(morvel::Result<std::vector<Value>, PluginError> result) {
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().display());
    return Words{result.ok() ? std::move(result).value() : std::vector<Value>{}};
}

// A word that is not a small int becomes -999, which none of the expected lists contain, so a
// wrong kind shows up as a mismatch instead of being decoded as an int.
std::vector<int64_t> ints(const Words& w) {
    std::vector<int64_t> out;
    for (Value v : w.words) out.push_back(has_tag(v, Tag::Int) ? small_int_value(v) : -999);
    return out;
}

// Starts from an empty list and pushes 1000 ints and one str, so the storage has to grow many
// times while the earlier items keep their places.
TEST(PluginCollections, ListsGrowAndReadBackClonedItems) {
    Held list(vm_list_from({}));
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(vm_list_push(list.get(), vm_int_from_i64(i)).ok());
    Held text(vm_str_from_text("t"));
    // The push below takes over one reference, and text needs its own until the end of the test,
    // so the count goes from 1 to 2 here.
    vm_value_clone(text.get());
    ASSERT_TRUE(vm_list_push(list.get(), text.get()).ok());
    EXPECT_EQ(vm_list(list.get())->length, 1001u);
    {
        Words items = read(vm_list_items(list.get()));
        ASSERT_EQ(items.words.size(), 1001u);
        EXPECT_EQ(small_int_value(items.words[999]), 999);
        // Equal bits mean that the reader returned the same str block with one more reference, not
        // a new str with equal text.
        EXPECT_EQ(items.words[1000].bits, text.get().bits);
        EXPECT_EQ(strong(text.get()), 3u);  // held, in the list, in the copy
    }
    // Leaving the block destroyed items, which gave back the copy's reference; the list and text
    // still hold theirs.
    EXPECT_EQ(strong(text.get()), 2u);
}

// Setting 1.0 after true finds the existing entry: the value 10 becomes 11, while the key and its
// second place stay. The four calls therefore leave three entries, with the values 30, 11, 20.
TEST(PluginCollections, DictKeepsInsertionOrderAndTheFirstKey) {
    Held dict(vm_dict_new());
    ASSERT_TRUE(vm_dict_set(dict.get(), vm_small_int(3), vm_small_int(30)).ok());
    ASSERT_TRUE(vm_dict_set(dict.get(), vm_bool(true), vm_small_int(10)).ok());
    ASSERT_TRUE(vm_dict_set(dict.get(), vm_small_int(2), vm_small_int(20)).ok());
    ASSERT_TRUE(vm_dict_set(dict.get(), vm_float(1.0), vm_small_int(11)).ok());  // same key as true
    EXPECT_EQ(vm_dict(dict.get())->table.size(), 3u);

    Words keys = read(vm_dict_keys(dict.get()));
    ASSERT_EQ(keys.words.size(), 3u);
    EXPECT_EQ(small_int_value(keys.words[0]), 3);
    EXPECT_EQ(keys.words[1].bits, vm_bool(true).bits);  // the first key stays
    EXPECT_EQ(small_int_value(keys.words[2]), 2);
    EXPECT_EQ(ints(read(vm_dict_values(dict.get()))), (std::vector<int64_t>{30, 11, 20}));

    // The int 1 is a third spelling of the key stored as true. The outer result tells whether the
    // lookup could run, the inner optional whether the key is there, so a missing key is a success
    // without a value.
    auto found = vm_dict_get(dict.get(), vm_small_int(1));
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(small_int_value(**found), 11);
    auto missing = vm_dict_get(dict.get(), vm_small_int(4));
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
}

// Each probe is a newly made word, so it can be found only by comparing content, not by comparing
// block addresses. The stored key words are released at the end of each loop pass, which the
// entries must survive.
TEST(PluginCollections, DictLookupsFindStrAndTupleKeysByContent) {
    Held dict(vm_dict_new());
    for (int i = 0; i < 200; ++i) {
        Held key(vm_str_from_text(std::string("k").append(std::to_string(i))));
        ASSERT_TRUE(vm_dict_set(dict.get(), key.get(), vm_small_int(i)).ok());
    }
    // The value -1 lies outside the 0 to 199 used for the str keys, so a hit on the wrong entry
    // cannot pass.
    Held tuple_key(vm_tuple_from(std::vector<Value>{vm_small_int(1), vm_str_from_text("x")}));
    ASSERT_TRUE(vm_dict_set(dict.get(), tuple_key.get(), vm_small_int(-1)).ok());
    // Steps of 17 probe 12 of the 200 keys, from k0 to k187.
    for (int i = 0; i < 200; i += 17) {
        Held probe(vm_str_from_text(std::string("k").append(std::to_string(i))));
        auto found = vm_dict_get(dict.get(), probe.get());
        ASSERT_TRUE(found.ok() && found->has_value()) << i;
        EXPECT_EQ(small_int_value(**found), i);
    }
    // The item 1.0 has to match the stored 1 inside the tuple, so the numeric key rule holds for
    // nested items too.
    Held probe(vm_tuple_from(std::vector<Value>{vm_float(1.0), vm_str_from_text("x")}));
    auto found = vm_dict_get(dict.get(), probe.get());
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ(small_int_value(**found), -1);
}

// A NaN key differs even from a NaN with the same bits, so the second set adds an entry instead of
// replacing the value, and a lookup with NaN finds neither of them.
TEST(PluginCollections, NaNKeysNeverMatchSoEachIsItsOwnEntry) {
    Held dict(vm_dict_new());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(vm_dict_set(dict.get(), vm_float(nan), vm_small_int(1)).ok());
    ASSERT_TRUE(vm_dict_set(dict.get(), vm_float(nan), vm_small_int(2)).ok());
    EXPECT_EQ(vm_dict(dict.get())->table.size(), 2u);
    auto found = vm_dict_get(dict.get(), vm_float(nan));
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found->has_value());
}

// The add reports whether the member was new. 1.0 and true both match the stored 1 and change
// nothing, so the set ends as 1, "a", 0.5 in the order of the first adds.
TEST(PluginCollections, SetsUnifyNumericKeysAndKeepOrder) {
    Held set(vm_set_new());
    Held a(vm_str_from_text("a"));
    EXPECT_EQ(vm_set_add(set.get(), vm_small_int(1)).value(), true);
    EXPECT_EQ(vm_set_add(set.get(), a.get()).value(), true);
    EXPECT_EQ(vm_set_add(set.get(), vm_float(1.0)).value(), false);
    EXPECT_EQ(vm_set_add(set.get(), vm_bool(true)).value(), false);
    EXPECT_EQ(vm_set_add(set.get(), vm_float(0.5)).value(), true);
    EXPECT_TRUE(vm_set_contains(set.get(), vm_bool(true)).value());
    EXPECT_FALSE(vm_set_contains(set.get(), vm_small_int(2)).value());

    Words members = read(vm_set_values(set.get()));
    ASSERT_EQ(members.words.size(), 3u);
    EXPECT_EQ(small_int_value(members.words[0]), 1);
    EXPECT_EQ(members.words[1].bits, a.get().bits);
    EXPECT_EQ(double_value(members.words[2]), 0.5);
}

TEST(PluginCollections, UnhashableKeysAreRefusedAndTheValueIsNotLeaked) {
    Held dict(vm_dict_new());
    Held list_key(vm_list_from({}));
    // Clears the record of drops, so that the list compared below holds just the drop made by the
    // refused set.
    FakePlugin::reset();
    auto result = vm_dict_set(dict.get(), list_key.get(), FakePlugin::object(5));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "TypeError: unhashable type: 'list'");
    // The value was handed over with the call, so the refusal has to drop it; the key stays with
    // list_key.
    EXPECT_EQ(FakePlugin::dropped(), (std::vector<uint64_t>{5}));
    EXPECT_EQ(vm_dict(dict.get())->table.size(), 0u);

    Held set(vm_set_new());
    Held bytes_member(vm_bytes_from(std::vector<uint8_t>{1}));
    auto added = vm_set_add(set.get(), bytes_member.get());
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().display(), "TypeError: unhashable type: 'bytes'");
}

// Takes each container's borrow by hand to stand for an operation in progress. A held write borrow
// refuses readers, and a held read borrow refuses writers, each with its own message. Every borrow
// taken here is ended before the next step, or the later calls would fail as well.
TEST(PluginCollections, BorrowConflictsAreInternalErrors) {
    Held list(vm_list_from({}));
    Held dict(vm_dict_new());
    Held set(vm_set_new());

    BorrowCounter& list_borrow = vm_list(list.get())->borrow;
    ASSERT_TRUE(list_borrow.try_write());
    auto items = vm_list_items(list.get());
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error().kind(), PluginErrorKind::RuntimeError);
    EXPECT_EQ(items.error().display(), "WeirdError: already mutably borrowed");
    list_borrow.end_write();

    ASSERT_TRUE(list_borrow.try_read());
    auto pushed = vm_list_push(list.get(), vm_str_from_text("dropped, not leaked"));
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error().display(), "WeirdError: already borrowed");
    list_borrow.end_read();
    // The same push succeeds once the read borrow has ended, so the refused one left nothing
    // behind in the counter.
    EXPECT_TRUE(vm_list_push(list.get(), vm_small_int(1)).ok());

    BorrowCounter& dict_borrow = vm_dict(dict.get())->borrow;
    ASSERT_TRUE(dict_borrow.try_write());
    EXPECT_EQ(vm_dict_values(dict.get()).error().display(), "WeirdError: already mutably borrowed");
    EXPECT_EQ(vm_dict_keys(dict.get()).error().display(), "WeirdError: already mutably borrowed");
    dict_borrow.end_write();
    ASSERT_TRUE(dict_borrow.try_read());
    EXPECT_EQ(vm_dict_set(dict.get(), vm_small_int(1), vm_none()).error().display(),
              "WeirdError: already borrowed");
    dict_borrow.end_read();

    BorrowCounter& set_borrow = vm_set(set.get())->borrow;
    ASSERT_TRUE(set_borrow.try_write());
    EXPECT_EQ(vm_set_values(set.get()).error().display(), "WeirdError: already mutably borrowed");
    set_borrow.end_write();
    // Zero means that no borrow is outstanding: the refused reader neither took one nor released
    // one that it did not have.
    EXPECT_EQ(set_borrow.state(), 0);
}

// The readers check the kind before they touch a block, so words without a block, such as None or
// a small int, get the same kind of error as a tuple does. The raw accessor vm_list answers null
// for a wrong kind instead.
TEST(PluginCollections, ReadersRefuseWordsOfAnotherKind) {
    Held tuple(vm_tuple_from({}));
    EXPECT_EQ(vm_list_items(tuple.get()).error().display(), "WeirdError: expected a list word");
    EXPECT_EQ(vm_dict_keys(vm_none()).error().display(), "WeirdError: expected a dict word");
    EXPECT_EQ(vm_set_values(vm_small_int(1)).error().display(), "WeirdError: expected a set word");
    EXPECT_EQ(vm_list(tuple.get()), nullptr);
    EXPECT_NE(vm_tuple(tuple.get()), nullptr);
}

}  // namespace
