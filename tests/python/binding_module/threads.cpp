// Threads: the thread-bound class, the GIL guards, the queue of drops made without the GIL, and
// once-cells under concurrent first use.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "samples.h"

namespace bindingtest {
namespace {

std::atomic<int> bound_destroyed{0};

int bound_objects_destroyed() { return bound_destroyed.load(); }

// ---- GIL release ----

std::mutex signal_mutex;
std::condition_variable signal_cv;
bool signalled = false;
std::atomic<bool> waiting{false};

// Waits (GIL released) until another Python thread calls send_signal(); false on timeout.
bool wait_for_signal_without_gil(double timeout_seconds) {
    py::GilRelease released;
    std::unique_lock lock(signal_mutex);
    signalled = false;
    waiting = true;
    bool got = signal_cv.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [] { return signalled; });
    waiting = false;
    return got;
}

bool native_waiting() { return waiting.load(); }

void send_signal() {
    std::lock_guard lock(signal_mutex);
    signalled = true;
    signal_cv.notify_all();
}

// ---- drops without the GIL ----

py::PyResult<py::Ref> pop_last(py::List items) {
    py::Ref item = py::Ref::steal(PyObject_CallMethod(items.object, "pop", nullptr));
    if (!item) return py::error_already_set();
    return item;
}

// Pops the last item (so this call holds its only reference) and drops it with the GIL
// released; returns the number of queued drops seen before the GIL is taken back.
py::PyResult<std::size_t> drop_popped_without_gil(py::List items) {
    auto item = pop_last(items);
    if (!item.ok()) return py::error_already_set();
    std::size_t queued = 0;
    {
        py::GilRelease released;
        item.value().reset();
        queued = py::deferred_decref_count();
    }
    return queued;
}

// The same from a native thread that never held the GIL; the GIL stays held here, so the drop
// stays queued until drain_pending_decrefs().
py::PyResult<std::size_t> drop_on_native_thread(py::List items) {
    auto item = pop_last(items);
    if (!item.ok()) return py::error_already_set();
    py::Ref owned = std::move(item.value());
    std::thread([&owned] { owned.reset(); }).join();
    return py::deferred_decref_count();
}

std::size_t pending_decrefs() { return py::deferred_decref_count(); }

void drain_pending_decrefs() { py::drain_deferred_decrefs(); }

// Calls `callback` from a native thread that takes the GIL itself.
py::PyResult<py::Ref> call_from_native_thread(py::Ref callback) {
    py::Ref result;
    std::string error;
    {
        py::GilRelease released;
        std::thread([&] {
            py::GilAcquire acquired;
            result = py::Ref::steal(PyObject_CallNoArgs(callback.get()));
            if (!result) error = py::take_error_text();
            callback.reset();
        }).join();
    }
    if (!result) return py::raise(PyExc_RuntimeError, "callback failed on the native thread: " + error);
    return result;
}

// ---- once-cells ----

std::array<py::OnceCell<py::Ref>, 4> once_cells;
std::atomic<int> once_inits{0};

// The value of cell `slot`, made by `init()` on first use.
py::PyResult<py::Ref> once_value(std::uint8_t slot, py::Ref init) {
    if (slot >= once_cells.size()) return py::raise(PyExc_IndexError, "no such cell");
    const py::Ref* value = once_cells[slot].get_or_try_init([&]() -> std::optional<py::Ref> {
        ++once_inits;
        py::Ref made = py::Ref::steal(PyObject_CallNoArgs(init.get()));
        if (!made) return std::nullopt;
        return made;
    });
    if (value == nullptr) return py::error_already_set();
    return value->clone();
}

int once_initialisations() { return once_inits.load(); }

constexpr py::Function functions[] = {
    py::function<&bound_objects_destroyed>("bound_objects_destroyed",
                                           "bound_objects_destroyed()\n--\n\nHow many BoundObject contents died."),
    py::function<&wait_for_signal_without_gil>(
        "wait_for_signal_without_gil",
        "wait_for_signal_without_gil(timeout)\n--\n\nWait with the GIL released until send_signal()."),
    py::function<&native_waiting>("native_waiting", "native_waiting()\n--\n\nWhether the native wait has begun."),
    py::function<&send_signal>("send_signal", "send_signal()\n--\n\nEnd the native wait."),
    py::function<&drop_popped_without_gil>("drop_popped_without_gil",
                                           "drop_popped_without_gil(items)\n--\n\nDrop a popped item without the GIL."),
    py::function<&drop_on_native_thread>("drop_on_native_thread",
                                         "drop_on_native_thread(items)\n--\n\nDrop a popped item on a native thread."),
    py::function<&pending_decrefs>("pending_decrefs", "pending_decrefs()\n--\n\nQueued drops."),
    py::function<&drain_pending_decrefs>("drain_pending_decrefs", "drain_pending_decrefs()\n--\n\nDo the queued drops."),
    py::function<&call_from_native_thread>("call_from_native_thread",
                                           "call_from_native_thread(callback)\n--\n\nCall from a native thread."),
    py::function<&once_value>("once_value", "once_value(slot, init)\n--\n\nA once-cell's value."),
    py::function<&once_initialisations>("once_initialisations",
                                        "once_initialisations()\n--\n\nHow often a once-cell ran its init."),
};

}  // namespace

BoundObject::~BoundObject() {
    if (!moved_from_) ++bound_destroyed;
}

const py::ClassSpec& python_class(py::Tag<BoundObject>) {
    static constexpr py::Method methods[] = {
        py::method<&BoundObject::ping>("ping", "ping($self)\n--\n\nAnswer."),
    };
    static const py::ClassSpec spec{
        .name = "BoundObject",
        .module = "_bindingtest",
        .doc = "BoundObject(label)\n--\n\nUsable only on the thread that made it.",
        .constructor = py::constructor<&BoundObject::create>(),
        .methods = methods,
        .unsendable = "_bindingtest::threads::BoundObject",
    };
    return spec;
}

int add_thread_samples(PyObject* module) {
    if (py::module_add_type<BoundObject>(module) < 0) return -1;
    return py::module_add_functions(module, functions);
}

}  // namespace bindingtest
