/*
 * Runs recursive Python lambdas either in the calling thread or as tasks of a process pool.
 * In-process runs share one path that consults the memo, makes a recur handle bound to the
 * scheduler, calls the lambda and stores the result; nd_submit_recursive adds a depth count around
 * it. The pool is made on first need, and a failed start turns process runs into in-process ones.
 * The memo serves one lambda at a time. Much of this state changes through const references, so a
 * const scheduler is not an unchanging one.
 */
#include "objects/nd/nd_scheduler.h"

#include <cstddef>
#include <string>
#include <utility>

#include "objects/nd/nd_declaration.h"
#include "objects/nd/nd_depth.h"

namespace morvel::nd {

namespace {

py::PyResult<uint64_t> cpu_count() {
    py::Ref os = py::Ref::steal(PyImport_ImportModule("os"));
    if (!os) return py::error_already_set();
    py::Ref count = py::Ref::steal(PyObject_CallMethod(os.get(), "cpu_count", nullptr));
    if (!count) return py::error_already_set();
    // os.cpu_count() gives None when the number cannot be determined; 4 is used then.
    if (count.get() == Py_None) return uint64_t{4};
    const unsigned long long read = PyLong_AsUnsignedLongLong(count.get());
    // The all-ones value doubles as the error marker, so the pending exception has to confirm it.
    if (read == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return py::error_already_set();
    return static_cast<uint64_t>(read);
}

// One run of the lambda on `seed` with a handle labelled `handle_mode`, through the memo.
py::PyResult<py::Ref> run(const NDScheduler& scheduler, PyObject* seed, PyObject* lambda, const char* handle_mode) {
    if (scheduler.memoize_enabled) {
        // Memo entries are found by seed alone and would be wrong for another lambda, so a change
        // of lambda empties the memo. Running f, g and f again on seed 5 computes f twice. Lambdas
        // are told apart by identity, so an equal but newly made one also starts afresh.
        if (scheduler.memo_lambda.get() != lambda) {
            scheduler.memo.clear();
            // Holding a reference keeps the lambda's address from being reused by a new object,
            // which the identity test would mistake for it.
            scheduler.memo_lambda = py::Ref::borrow(lambda);
        }
        MORVEL_TRY_ASSIGN(py::Ref hit, scheduler.memo.find(seed));
        // A hit returns before a handle is made, so the lambda does not run at all.
        if (hit) return hit;
    }
    py::Ref handle = make_nd_recur(nd_scheduler_object(scheduler), lambda, handle_mode);
    if (!handle) return py::error_already_set();
    PyObject* args[] = {seed, handle.get()};
    py::Ref result = py::Ref::steal(PyObject_Vectorcall(lambda, args, 2, nullptr));
    if (!result) return py::error_already_set();
    // A nested recursion of another lambda may have taken the memo over meanwhile.
    if (scheduler.memoize_enabled && scheduler.memo_lambda.get() == lambda)
        MORVEL_TRY(scheduler.memo.store(seed, result.clone()));
    return result;
}

py::PyResult<py::Ref> execute_sync(const NDScheduler& scheduler, PyObject* seed, PyObject* nd_lambda) {
    return run(scheduler, seed, nd_lambda, "sequential");
}

py::PyResult<py::Ref> execute_thread(const NDScheduler& scheduler, PyObject* seed, PyObject* nd_lambda) {
    // The lambda is called on the current thread, just as in execute_sync; only the label given to
    // the handle differs.
    return run(scheduler, seed, nd_lambda, "thread");
}

// Makes the pool when there is none yet; false when it cannot be made (for good).
bool ensure_process_pool(const NDScheduler& scheduler) {
    if (scheduler.process_pool) return true;
    if (!scheduler.process_available) return false;
    auto started = NdProcessPool::start(scheduler.n_workers);
    if (!started) {
        // The cause is discarded and the flag remembers the failure, so later runs go straight to
        // the in-process path without trying to start a pool again.
        PyErr_Clear();
        scheduler.process_available = false;
        return false;
    }
    scheduler.process_pool = std::move(*started);
    return true;
}

// The memo and the depth stay untouched: the whole recursion is one task of one worker.
py::PyResult<py::Ref> execute_process(const NDScheduler& scheduler, PyObject* seed, PyObject* nd_lambda) {
    // This fallback does use the memo, unlike a run in the pool.
    if (!ensure_process_pool(scheduler)) return run(scheduler, seed, nd_lambda, "sequential");
    return scheduler.process_pool.run_recursion(seed, nd_lambda);
}

py::PyResult<py::Ref> submit_recursive(const NDScheduler& scheduler, PyObject* value, PyObject* nd_lambda,
                                       PyObject* parent_future) {
    (void)parent_future;
    return nd_submit_recursive(scheduler, value, nd_lambda);
}

py::PyResult<void> set_mode(NDScheduler& scheduler, std::string mode) {
    // Checked before the assignment, so a rejected name leaves the current mode in force.
    if (mode != "sequential" && mode != "thread" && mode != "process") {
        return py::raise(PyExc_ValueError,
                         "Invalid mode: " + mode + ". Use 'sequential', 'thread', or 'process'");
    }
    scheduler.mode = std::move(mode);
    // Starts the pool early instead of at the first run. A failure here is not reported: the mode
    // still reads "process" while runs happen in this process. Leaving process mode later keeps
    // the pool.
    if (scheduler.mode == "process") ensure_process_pool(scheduler);
    return {};
}

void clear_cache(NDScheduler& scheduler) {
    scheduler.memo.clear();
    // Dropping the lambda as well ends the scheduler's hold on it; the next memoized run takes its
    // own lambda anew.
    scheduler.memo_lambda.reset();
}

uint64_t get_n_workers(const NDScheduler& scheduler) { return scheduler.n_workers; }
std::string get_mode(const NDScheduler& scheduler) { return scheduler.mode; }
bool get_memoize_enabled(const NDScheduler& scheduler) { return scheduler.memoize_enabled; }

std::string repr(const NDScheduler& scheduler) {
    std::string text = "NDScheduler(workers=" + std::to_string(scheduler.n_workers) + ", mode='" + scheduler.mode + "'";
    // Gives, for example, "NDScheduler(workers=4, mode='thread', cache=2)"; the cache part is left
    // out when memoization is off.
    if (scheduler.memoize_enabled) text += ", cache=" + std::to_string(scheduler.memo.size());
    return text + ")";
}

}  // namespace

py::PyResult<NDScheduler> NDScheduler::create(std::optional<uint64_t> n_workers, std::optional<std::string> mode,
                                              std::optional<bool> memoize_enabled) {
    NDScheduler scheduler;
    scheduler.mode = mode.value_or("sequential");
    scheduler.memoize_enabled = memoize_enabled.value_or(false);
    // A missing count and an explicit 0 both mean one worker per CPU, and os.cpu_count is asked
    // only in that case.
    const uint64_t asked = n_workers.value_or(0);
    if (asked != 0) {
        scheduler.n_workers = asked;
    } else {
        MORVEL_TRY_ASSIGN(scheduler.n_workers, cpu_count());
    }
    return scheduler;
}

py::PyResult<py::Ref> nd_submit_recursive(const NDScheduler& scheduler, PyObject* value, PyObject* lambda) {
    // Tested before the increment, so with a limit of 3 the depths 0, 1 and 2 may enter and a call
    // at 3 raises without touching the counter.
    if (scheduler.depth >= ND_MAX_RECURSION_DEPTH) return py::raise(PyExc_RecursionError, kNdDepthExceededMessage);
    ++scheduler.depth;
    // Recursive calls stay in this process whatever the mode; "process" gets the "sequential"
    // label.
    auto result = run(scheduler, value, lambda, scheduler.mode == "thread" ? "thread" : "sequential");
    // Errors come back in the result rather than as C++ exceptions, so this line is reached after
    // a failed run too.
    --scheduler.depth;
    return result;
}

py::PyResult<std::vector<py::Ref>> nd_execute_process_batch(const NDScheduler& scheduler,
                                                            const std::vector<py::Ref>& seeds, PyObject* lambda) {
    // Handing over the whole batch lets the workers take several seeds at once; calling
    // run_recursion per seed would wait for each in turn.
    if (ensure_process_pool(scheduler)) return scheduler.process_pool.run_recursions(seeds, lambda);
    std::vector<py::Ref> results;
    results.reserve(seeds.size());
    for (const py::Ref& seed : seeds) {
        MORVEL_TRY_ASSIGN(py::Ref result, run(scheduler, seed.get(), lambda, "sequential"));
        results.push_back(std::move(result));
    }
    return results;
}

// Accepts only a scheduler that sits in its py::Instance. The one built on the stack in
// NDScheduler::create has no object around it, and the subtraction would leave its memory.
PyObject* nd_scheduler_object(const NDScheduler& scheduler) noexcept {
    // The scheduler lives inside its Python object's memory.
    const auto* storage = reinterpret_cast<const unsigned char*>(&scheduler);
    return reinterpret_cast<PyObject*>(const_cast<unsigned char*>(storage) -
                                       offsetof(py::Instance<NDScheduler>, storage));
}

const NDScheduler* exact_scheduler(PyObject* object) {
    PyTypeObject* type = py::existing_type<NDScheduler>();
    // Compares the type itself, so an instance of a Python subclass gives null and callers go
    // through its overridable methods. A null type means the class has not been made yet, so the
    // object cannot be one.
    if (type == nullptr || Py_TYPE(object) != type) return nullptr;
    auto* instance = py::instance_of<NDScheduler>(object);
    return instance->header.alive ? &instance->value() : nullptr;
}

const py::ClassSpec& python_class(py::Tag<NDScheduler>) {
    // CPython reads the text up to the "--" line of a docstring as the call signature, so its form
    // and the method name in it must stay exact.
    static constexpr py::Method methods[] = {
        py::method<&execute_sync>("execute_sync",
                                  "execute_sync($self, seed, nd_lambda)\n--\n\nSynchronous (sequential) execution."),
        py::method<&execute_thread>(
            "execute_thread", "execute_thread($self, seed, nd_lambda)\n--\n\nThread-based execution (with ThreadPoolExecutor)."),
        py::method<&execute_process>(
            "execute_process",
            "execute_process($self, seed, nd_lambda)\n--\n\nProcess-based execution (with ProcessPoolExecutor)."),
        py::method<&submit_recursive>(
            "submit_recursive",
            "submit_recursive($self, value, nd_lambda, _parent_future=None)\n--\n\nSubmit a recursive call."),
        py::method<&set_mode>("set_mode", "set_mode($self, mode)\n--\n\nChange the execution mode."),
        py::method<&clear_cache>("clear_cache", "clear_cache($self)\n--\n\nClear the memoization cache."),
    };
    static constexpr py::Property properties[] = {
        py::getter<&get_n_workers>("n_workers", "Worker count for the pools"),
        py::getter<&get_mode>("mode", "Execution mode: 'sequential', 'thread', or 'process'"),
        py::getter<&get_memoize_enabled>("memoize_enabled", "Memoization enabled flag"),
    };
    static const py::Slot slots[] = {py::slot_repr<&repr>()};
    static const py::ClassSpec spec{
        .name = "NDScheduler",
        .module = "morvel._zolt",
        .doc = "NDScheduler(n_workers=0, mode=\"sequential\", memoize_enabled=False)\n--\n\nScheduler for ND "
               "recursion.\n\nManages execution in sequential, threaded, or process-based modes.",
        .constructor = py::constructor<&NDScheduler::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
        .unsendable = "_zolt::nd::scheduler::NDScheduler",
    };
    return spec;
}

}  // namespace morvel::nd
