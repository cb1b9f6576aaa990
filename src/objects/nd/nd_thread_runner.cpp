#include "objects/nd/nd_thread_runner.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <mutex>

#include "python/gil.h"

namespace morvel::nd {

namespace {

// An item may nest ND recursions 200 deep, each level a run of its own on the C stack: pool
// threads get room for that (address space only, taken as used). Set before the pool's threads
// start and kept until the process ends.
void reserve_deep_stacks() {
    static tbb::global_control control(tbb::global_control::thread_stack_size, size_t{64} << 20);
}

}  // namespace

std::vector<NdItemOutcome> run_nd_items_on_threads(size_t count, const std::function<NdItemOutcome(size_t)>& run) {
    std::vector<NdItemOutcome> outcomes(count);
    if (count == 0) return outcomes;
    reserve_deep_stacks();
    // Locking: the caller lets go of the interpreter lock before any item starts and takes it
    // back only after parallel_for has returned, that is after every item let go of it. An item
    // takes `turn` first and then the interpreter lock, and drops every Python reference it made
    // before letting go of either, so no Python object is touched without the lock. The
    // interpreter lock alone would not keep items apart: Python hands it to another thread
    // every few milliseconds while bytecode runs, and items share the calling program's
    // function table and struct registry. `turn` is taken without the interpreter lock, so a
    // waiting item never holds what the running one needs; a nested batch has a `turn` of its
    // own, and the item that waits for it runs its items itself if no other thread is free.
    // `outcomes` is sized here and each slot is written by its item alone; parallel_for's
    // return orders those writes before the reads below.
    std::mutex turn;
    py::GilRelease released;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t index = range.begin(); index != range.end(); ++index) {
            // A nested batch inside this item waits only for its own items: without isolation
            // this thread could start another item of the outer batch in that wait, on top of
            // this one's thread state.
            tbb::this_task_arena::isolate([&] {
                std::lock_guard<std::mutex> alone(turn);
                py::GilAcquire held;
                outcomes[index] = run(index);
            });
        }
    });
    return outcomes;
}

}  // namespace morvel::nd
