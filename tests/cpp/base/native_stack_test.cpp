// The stack-room check stops a recursion on a small thread stack before it overruns the stack,
// and leaves a shallow call alone.
#include "base/native_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstring>

namespace {

// Each level keeps a sizeable frame, as a deep input's levels would.
[[gnu::noinline]] int descend(int depth) {
    if (!morvel::base::native_stack_has_room(64 * 1024)) return depth;
    volatile char frame[2048];
    std::memset(const_cast<char*>(frame), depth & 0xff, sizeof frame);
    const int reached = descend(depth + 1);
    // Read the frame after the call, so it stays alive across it.
    return frame[0] == static_cast<char>(depth & 0xff) ? reached : -1;
}

struct Outcome {
    bool room_at_start = false;
    int depth = 0;
};

void* run_on_small_stack(void* out) {
    auto* outcome = static_cast<Outcome*>(out);
    outcome->room_at_start = morvel::base::native_stack_has_room();
    outcome->depth = descend(0);
    return nullptr;
}

TEST(NativeStack, a_recursion_on_a_small_stack_stops_before_its_end) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 4 MB: a few hundred levels of 2 KB fit even with a sanitizer's larger frames.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{4} << 20), 0);
    Outcome outcome;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run_on_small_stack, &outcome), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(outcome.room_at_start);
    // It went deep (not refused at once) and stopped by itself (the thread came back).
    EXPECT_GT(outcome.depth, 100);
    EXPECT_LT(outcome.depth, (4 << 20) / 2048);
}

TEST(NativeStack, more_reserve_than_the_whole_stack_is_refused) {
    EXPECT_TRUE(morvel::base::native_stack_has_room(1024));
    EXPECT_FALSE(morvel::base::native_stack_has_room(std::size_t{1} << 40));
}

}  // namespace
