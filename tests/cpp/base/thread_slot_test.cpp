/*
 * Checks that a ThreadSlot hands out one object per thread, type and tag, made on first use and
 * destroyed with its thread. The constructor and destructor of Counted raise global atomic
 * counters, which the tests compare with values read beforehand. The untagged slot of the thread
 * running the tests lives on from test to test, so the first test must be the first to use it
 * there.
 */
#include "base/thread_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace thread_slot_test {

using morvel::ThreadSlot;

std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

struct Counted {
    Counted() { g_made.fetch_add(1); }
    ~Counted() { g_destroyed.fetch_add(1); }
    int value = 0;
};

struct OtherTag {};

TEST(ThreadSlot, EveryUseOnAThreadReachesTheSameObjectMadeOnce) {
    const int made_before = g_made.load();
    Counted& first = ThreadSlot<Counted>::get();
    first.value = 41;
    Counted& again = ThreadSlot<Counted>::get();
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(again.value, 41);
    EXPECT_EQ(g_made.load(), made_before + 1);
}

TEST(ThreadSlot, TagsKeepSlotsOfOneTypeApart) {
    Counted& plain = ThreadSlot<Counted>::get();
    Counted& tagged = ThreadSlot<Counted, OtherTag>::get();
    EXPECT_NE(&plain, &tagged);
    tagged.value = 7;
    EXPECT_NE(plain.value, 7);
}

TEST(ThreadSlot, EachThreadHasItsOwnObjectDestroyedWhenTheThreadEnds) {
    // Makes this thread's object before the counters are read, so that only the workers' objects
    // add to them.
    ThreadSlot<Counted>::get().value = 1;
    const int made_before = g_made.load();
    const int destroyed_before = g_destroyed.load();
    constexpr int kThreads = 4;
    std::vector<const Counted*> seen(kThreads, nullptr);
    std::vector<int> values(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &seen, &values] {
            Counted& own = ThreadSlot<Counted>::get();
            values[i] = own.value;  // a fresh object, whatever other threads wrote
            own.value = 100 + i;
            seen[i] = &ThreadSlot<Counted>::get();
            // Adds 1000 if a later get misses the object just written, so a final 0 proves both a
            // fresh start and a stable object.
            values[i] += ThreadSlot<Counted>::get().value == 100 + i ? 0 : 1000;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(g_made.load(), made_before + kThreads);
    EXPECT_EQ(g_destroyed.load(), destroyed_before + kThreads);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(values[i], 0) << "thread " << i;
        // The workers' objects are gone by now, so their addresses are only compared, never
        // followed.
        EXPECT_NE(seen[i], &ThreadSlot<Counted>::get());
    }
    EXPECT_EQ(ThreadSlot<Counted>::get().value, 1);
}

}  // namespace thread_slot_test
