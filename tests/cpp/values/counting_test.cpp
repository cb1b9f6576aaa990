// Ownership of counted words: many words of every counted kind are made, cloned and dropped,
// and afterwards every table is empty and every block freed. Immediate words touch nothing.
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace morvel::values;

TEST(Counting, ImmediateWordsCloneAndDropWithoutTouchingAnything) {
    // The object table and the block counters are shared by the whole process, so the test
    // compares with their earlier values instead of with zero.
    std::size_t objects = object_table().live_slots();
    std::size_t blocks = live_bigint_blocks() + live_complex_blocks();
    StructRegistry registry;  // current, but empty: a struct word here would be a fault
    VmContextScope scope({nullptr, nullptr, nullptr, &registry});
    // The symbol and function words carry the largest 32-bit index, which would reach far outside
    // a table if cloning or dropping them looked anything up.
    const Value words[] = {Value::small_int(0), Value::small_int(-1), Value::boolean(true), Value::nil(),
                           Value::from_double(1.5), Value::from_double(-0.0), Value::from_double(0.0 / 1.0),
                           Value::symbol(0xFFFFFFFF), Value::function(0xFFFFFFFF), Value::canary()};
    for (Value w : words) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(value_clone(w).ok()) << std::hex << w.bits;
            EXPECT_TRUE(value_drop(w).ok()) << std::hex << w.bits;
        }
    }
    EXPECT_EQ(object_table().live_slots(), objects);
    EXPECT_EQ(live_bigint_blocks() + live_complex_blocks(), blocks);
    EXPECT_TRUE(registry.slots.empty());
}

TEST(Counting, EveryCountedKindEndsWithEmptyTablesAndFreedBlocks) {
    constexpr int kWords = 500;
    constexpr int kCopies = 3;
    const std::size_t objects_before = object_table().live_slots();
    const std::size_t bigints_before = live_bigint_blocks();
    const std::size_t complex_before = live_complex_blocks();

    StructRegistry registry;
    VmContextScope scope({nullptr, nullptr, nullptr, &registry});

    std::vector<PyObject*> python_objects;
    std::vector<Py_ssize_t> base_counts;
    std::vector<Value> held;  // every word here owns one count
    for (int i = 0; i < kWords; ++i) {
        PyObject* object = PyList_New(0);
        python_objects.push_back(object);
        // Read while only the test's own reference exists. The insert below takes over a second
        // one, which must be gone again at the end.
        base_counts.push_back(Py_REFCNT(object));
        Value py = Value::py_handle(object_table_insert(Py_NewRef(object)).value());
        // Above the small-int range for each i, so each round makes one new block.
        Value big = value_from_i64((int64_t{1} << 50) + i);
        Value cplx = complex_new(i, -i);
        // Structs hold words of the other kinds, and every other one holds the previous struct.
        ASSERT_TRUE(value_clone(py).ok());
        // These clones pay for the copies stored in the struct's fields. The counts that py and
        // big were made with stay with the test and go into held.
        ASSERT_TRUE(value_clone(big).ok());
        FieldArray fields{py, big, Value::small_int(i)};
        if (i % 2 == 1) {
            // Each round pushes its struct and the struct's copies last, so the end of held is the
            // struct of the round before. Odd rounds therefore link structs in pairs: 1 holds 0, 3
            // holds 2.
            Value previous = held[held.size() - 1];
            ASSERT_TRUE(previous.is_struct());
            ASSERT_TRUE(value_clone(previous).ok());
            fields.push_back(previous);
        }
        // The registry takes over the counts of the field words along with the moved array, so the
        // test must not drop them itself.
        Value st = Value::struct_slot(struct_registry_alloc(registry, 0, std::move(fields)).value());
        // The first push hands over the count the word was made with, and each further copy clones
        // first. One word thus fills four neighbouring places in held, and the four words of a
        // round fill sixteen.
        for (Value w : {py, big, cplx, st}) {
            held.push_back(w);
            for (int c = 0; c < kCopies; ++c) {
                ASSERT_TRUE(value_clone(w).ok());
                held.push_back(w);
            }
        }
    }
    // Slots and blocks are counted once each, however many words name them: a list has four words
    // in held and one in a struct, but occupies one slot.
    EXPECT_EQ(object_table().live_slots(), objects_before + kWords);
    EXPECT_EQ(live_bigint_blocks(), bigints_before + kWords);
    EXPECT_EQ(live_complex_blocks(), complex_before + kWords);
    EXPECT_EQ(struct_registry_live_count(registry), static_cast<std::size_t>(kWords));

    // Drop in an order unrelated to creation: every other word first, then the rest backwards.
    std::vector<Value> order;
    // Takes two of the four counts of each word, so nothing is freed yet. The backward pass gives
    // back the other two, and the frees happen there, newest round first.
    for (std::size_t i = 0; i < held.size(); i += 2) order.push_back(held[i]);
    // The test compares before it decrements, so the body sees size - 1 down to 0 and the unsigned
    // index is never used after wrapping.
    for (std::size_t i = held.size(); i-- > 0;)
        if (i % 2 == 1) order.push_back(held[i]);
    for (Value w : order) {
        // Freeing a struct must also give back its field words, or the lists, big integers and
        // linked structs they name would stay alive and the totals below would not return to their
        // start.
        if (w.is_struct())
            ASSERT_TRUE(struct_registry_decref(registry, w.index()).ok());
        else
            ASSERT_TRUE(value_drop(w).ok());
    }

    EXPECT_EQ(object_table().live_slots(), objects_before);
    EXPECT_EQ(live_bigint_blocks(), bigints_before);
    EXPECT_EQ(live_complex_blocks(), complex_before);
    EXPECT_EQ(struct_registry_live_count(registry), 0u);
    // All structs were made before the first drop, so no slot was reused and each of the 500 now
    // waits in the free list.
    EXPECT_EQ(registry.free.size(), static_cast<std::size_t>(kWords));
    for (int i = 0; i < kWords; ++i) {
        EXPECT_EQ(Py_REFCNT(python_objects[i]), base_counts[i]);
        Py_DECREF(python_objects[i]);
    }
}

TEST(Counting, BlocksMayBeClonedAndDroppedOnAnyThread) {
    std::size_t blocks = live_bigint_blocks() + live_complex_blocks();
    // The test keeps one count of each block until the threads are done, so their drops can never
    // reach zero and free a block in use.
    Value big = value_from_i64(int64_t{1} << 60);
    Value cplx = complex_new(1, 1);
    constexpr int kPerThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads have no context scope and use no registry: the counts live in the blocks'
        // own headers. Each thread clones before it drops, so it gives back only counts it took.
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                (void)value_clone(big);
                (void)value_clone(cplx);
                (void)value_drop(cplx);
                (void)value_drop(big);
            }
        });
    }
    for (auto& t : threads) t.join();
    // The 80000 clones and drops of each block must cancel exactly. A single lost update would
    // leave a count other than 1.
    EXPECT_EQ(bigint_block(big)->header.strong.load(), 1u);
    EXPECT_EQ(complex_block(cplx)->header.strong.load(), 1u);
    ASSERT_TRUE(value_drop(big).ok());
    ASSERT_TRUE(value_drop(cplx).ok());
    EXPECT_EQ(live_bigint_blocks() + live_complex_blocks(), blocks);
}

}  // namespace
