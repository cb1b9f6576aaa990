#include "python/deferred_decref.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace morvel::py {
namespace {

std::mutex& queue_mutex() {
    static std::mutex m;
    return m;
}

std::vector<PyObject*>& queue() {
    static std::vector<PyObject*> q;
    return q;
}

// Mirrors the queue's size so that draining an empty queue (the usual case, on every GIL
// re-acquisition) costs one load instead of a lock.
std::atomic<std::size_t> queued{0};

}  // namespace

void decref_or_defer(PyObject* object) {
    if (object == nullptr) return;
    // A thread with an attached thread state holds the GIL; reading that is one thread-local
    // load, where PyGILState_Check also looks up the thread's GIL-state key on every drop.
    if (Py_IsInitialized() && PyThreadState_GetUnchecked() != nullptr) {
        Py_DECREF(object);
        return;
    }
    std::lock_guard lock(queue_mutex());
    queue().push_back(object);
    queued.store(queue().size(), std::memory_order_release);
}

void drain_deferred_decrefs() {
    if (queued.load(std::memory_order_acquire) == 0) return;
    std::vector<PyObject*> pending;
    {
        std::lock_guard lock(queue_mutex());
        pending.swap(queue());
        queued.store(0, std::memory_order_release);
    }
    // A drop can run __del__ code that queues again; that lands in the fresh queue.
    for (PyObject* object : pending) Py_DECREF(object);
}

std::size_t deferred_decref_count() {
    std::lock_guard lock(queue_mutex());
    return queue().size();
}

}  // namespace morvel::py
