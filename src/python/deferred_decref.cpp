#include "python/deferred_decref.h"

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

}  // namespace

void decref_or_defer(PyObject* object) {
    if (object == nullptr) return;
    if (Py_IsInitialized() && PyGILState_Check()) {
        Py_DECREF(object);
        return;
    }
    std::lock_guard lock(queue_mutex());
    queue().push_back(object);
}

void drain_deferred_decrefs() {
    std::vector<PyObject*> pending;
    {
        std::lock_guard lock(queue_mutex());
        pending.swap(queue());
    }
    for (PyObject* object : pending) Py_DECREF(object);
}

std::size_t deferred_decref_count() {
    std::lock_guard lock(queue_mutex());
    return queue().size();
}

}  // namespace morvel::py
