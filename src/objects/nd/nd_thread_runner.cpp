#include "objects/nd/nd_thread_runner.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "python/gil.h"

namespace morvel::nd {

std::vector<NdItemOutcome> run_nd_items_on_threads(size_t count, const std::function<NdItemOutcome(size_t)>& run) {
    std::vector<NdItemOutcome> outcomes(count);
    if (count == 0) return outcomes;
    // Locking: the caller lets go of the lock before any item starts and takes it back only
    // after parallel_for has returned, that is after every item let go of it. An item takes the
    // lock first and drops every Python reference it made before letting go, so no Python
    // object is touched without the lock; `outcomes` is sized here and each slot is written by
    // its item alone, and parallel_for's return orders those writes before the reads below.
    py::GilRelease released;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t index = range.begin(); index != range.end(); ++index) {
            // A nested batch inside this item waits only for its own items: without isolation
            // this thread could start another item of the outer batch in that wait, on top of
            // this one's thread state.
            tbb::this_task_arena::isolate([&] {
                py::GilAcquire held;
                outcomes[index] = run(index);
            });
        }
    });
    return outcomes;
}

}  // namespace morvel::nd
