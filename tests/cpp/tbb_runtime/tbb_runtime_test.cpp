// TBB's runtime library is loaded by the first call into it, and every entry point the engine's
// parallel code uses reaches the library's own. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

bool tbb_loaded() {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libtbb") != std::string::npos;
}

TEST(TbbRuntime, IsNotLoadedBeforeTheFirstCall) {
    EXPECT_FALSE(tbb_loaded());
    EXPECT_GE(tbb::this_task_arena::max_concurrency(), 1);
    EXPECT_TRUE(tbb_loaded());
}

TEST(TbbRuntime, ParallelForVisitsEveryIndexOnce) {
    EXPECT_FALSE(tbb_loaded());
    constexpr size_t kCount = 10000;
    std::vector<std::atomic<int>> visits(kCount);
    std::atomic<long long> total{0};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, kCount, 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t index = range.begin(); index != range.end(); ++index) {
            visits[index].fetch_add(1);
            total.fetch_add(static_cast<long long>(index));
        }
    });
    for (const auto& count : visits) ASSERT_EQ(count.load(), 1);
    EXPECT_EQ(total.load(), static_cast<long long>(kCount) * (kCount - 1) / 2);
    EXPECT_TRUE(tbb_loaded());
}

// The calls the ND thread runner makes: a stack-size control, then isolated nested batches.
TEST(TbbRuntime, IsolatedNestedBatchesUnderAGlobalControl) {
    tbb::global_control control(tbb::global_control::thread_stack_size, size_t{8} << 20);
    std::vector<long long> sums(16, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, sums.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t outer = range.begin(); outer != range.end(); ++outer) {
            tbb::this_task_arena::isolate([&] {
                std::atomic<long long> inner_sum{0};
                tbb::parallel_for(size_t{0}, size_t{100}, [&](size_t inner) {
                    inner_sum.fetch_add(static_cast<long long>(outer * inner));
                });
                sums[outer] = inner_sum.load();
            });
        }
    });
    for (size_t outer = 0; outer < sums.size(); ++outer) EXPECT_EQ(sums[outer], static_cast<long long>(outer) * 4950);
}

// A body that throws cancels the batch and the exception reaches the caller; a range the
// library refuses is reported by the library's own exception.
TEST(TbbRuntime, ExceptionsReachTheCaller) {
    EXPECT_THROW(tbb::parallel_for(size_t{0}, size_t{1000},
                                   [](size_t index) {
                                       if (index == 500) throw std::runtime_error("item 500");
                                   }),
                 std::runtime_error);
    EXPECT_THROW(tbb::parallel_for(size_t{0}, size_t{10}, size_t{0}, [](size_t) {}), std::invalid_argument);
}

}  // namespace
