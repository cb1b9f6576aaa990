// Process-mode ND batches: the native worker pool first, the Python process pool when the
// native one cannot serve the batch before any item ran.
#include "host/nd_process_batch.h"

#include <optional>
#include <string>
#include <vector>

#include "host/freeze_vm_function.h"
#include "host/frozen_forms.h"
#include "host/nd_support.h"
#include "host/vm_function.h"
#include "ir/worker_request.h"
#include "objects/nd/nd_map.h"
#include "runtime/python_values.h"

namespace morvel::hosts {

using vm::VMError;

namespace {

constexpr const char* kLostBatchPrefix = "ND process batch failed: ";

bool signal_pending() { return PyErr_CheckSignals() < 0; }

// The items' frozen forms, or none when one has none.
std::optional<std::vector<ir::ByteBuffer>> freeze_items(PyObject* list) {
    const FrozenForms& forms = frozen_forms();
    if (!forms.object_into) return std::nullopt;
    const Py_ssize_t count = PyList_GET_SIZE(list);
    std::vector<ir::ByteBuffer> seeds(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i)
        if (!forms.object_into(PyList_GET_ITEM(list, i), seeds[static_cast<size_t>(i)])) return std::nullopt;
    return seeds;
}

enum class NativeOutcome : uint8_t { Served, NotServed };

// The batch on the native pool: Served with `out` filled, NotServed to fall back (no item has
// run), or the batch's error (a task's own failure, workers lost mid-run, an interrupt, a result
// that cannot become a Python object).
Result<NativeOutcome, VMError> run_on_native_pool(WorkerPoolSlot& pool, const Globals& globals, PyObject* list,
                                                  PyObject* func, py::Ref& out) {
    std::optional<FrozenFunction> frozen = freeze_vm_function(func, &globals);
    if (!frozen) return NativeOutcome::NotServed;
    std::optional<std::vector<ir::ByteBuffer>> seeds = freeze_items(list);
    if (!seeds) return NativeOutcome::NotServed;
    ir::ByteBuffer prefix;
    ir::encode_worker_task_prefix(frozen->code, frozen->captured_names, frozen->captured_values, frozen->names, prefix);
    PoolRun run = nd_worker_pool_run(pool, prefix, *seeds, &signal_pending);
    if (run.outcome == PoolOutcome::Interrupted) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return err(vm::py_err_to_vm_error());
    }
    switch (run.outcome) {
    case PoolOutcome::Results: break;
    case PoolOutcome::Unavailable: return NativeOutcome::NotServed;
    // Items of the batch may have run by now, side effects and all: running it again
    // elsewhere would repeat them, so the batch fails as a sequential one would.
    case PoolOutcome::TaskFailed: return err(VMError::runtime_error(std::move(run.failure)));
    case PoolOutcome::Lost: return err(VMError::runtime_error(std::string(kLostBatchPrefix) + run.failure));
    case PoolOutcome::Interrupted: break;  // handled above
    }
    py::Ref results = py::Ref::steal(PyList_New(0));
    if (!results) return err(nd_call_failure());
    for (const ir::FrozenValue& value : run.results) {
        auto object = frozen_forms().to_object(value);
        if (!object) return err(nd_call_failure());
        if (PyList_Append(results.get(), object->get()) < 0) return err(nd_call_failure());
    }
    out = std::move(results);
    return NativeOutcome::Served;
}

py::Ref attribute_of_module(const char* module, const char* name) {
    py::Ref imported = py::Ref::steal(PyImport_ImportModule(module));
    if (!imported) return {};
    return py::Ref::steal(PyObject_GetAttrString(imported.get(), name));
}

// Shuts the executor down without waiting; its own failure is what it gives back.
bool shutdown_executor(PyObject* executor) {
    py::Ref done = py::Ref::steal(PyObject_CallMethod(executor, "shutdown", "O", Py_False));
    return static_cast<bool>(done);
}

// The whole batch on a spawn-context ProcessPoolExecutor of Python's default size.
Result<py::Ref, VMError> run_on_python_pool(PyObject* list, PyObject* func, NdBatchKind kind) {
    py::Ref task;
    py::Ref initializer;
    py::Ref context;
    if (kind == NdBatchKind::Recursion) {
        task = attribute_of_module("morvel.nd", "_worker_execute_simple");
        if (!task) return err(nd_call_failure());
        initializer = attribute_of_module("morvel.nd", "_worker_init");
        if (!initializer) return err(nd_call_failure());
        context = attribute_of_module("multiprocessing", "get_context");
    } else {
        context = attribute_of_module("multiprocessing", "get_context");
        if (!context) return err(nd_call_failure());
        initializer = attribute_of_module("morvel.nd", "_worker_init");
        if (!initializer) return err(nd_call_failure());
    }
    if (!context) return err(nd_call_failure());
    py::Ref spawn = py::Ref::steal(PyObject_CallFunction(context.get(), "s", "spawn"));
    if (!spawn) return err(nd_call_failure());
    py::Ref executor_class = attribute_of_module("concurrent.futures", "ProcessPoolExecutor");
    if (!executor_class) return err(nd_call_failure());
    py::Ref no_args = py::Ref::steal(PyTuple_New(0));
    py::Ref keywords = py::Ref::steal(PyDict_New());
    if (!no_args || !keywords || PyDict_SetItemString(keywords.get(), "mp_context", spawn.get()) < 0 ||
        PyDict_SetItemString(keywords.get(), "initializer", initializer.get()) < 0)
        return err(nd_call_failure());
    py::Ref executor = py::Ref::steal(PyObject_Call(executor_class.get(), no_args.get(), keywords.get()));
    if (!executor) return err(nd_call_failure());

    // A map item is taken apart as the ND map does it, and its function is called once per
    // part, so the results are those of the other modes. Each entry of `shapes`: -1 for an item
    // the function gets whole, else its number of parts (negated minus 2 for a tuple).
    std::vector<Py_ssize_t> shapes;
    py::Ref calls = py::Ref::steal(PyList_New(0));
    if (!calls) return err(nd_call_failure());
    const Py_ssize_t count = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        if (kind == NdBatchKind::Recursion) {
            if (PyList_Append(calls.get(), item) < 0) return err(nd_call_failure());
            continue;
        }
        bool as_tuple = false;
        auto parts = nd::nd_map_items(item, as_tuple);
        if (!parts) return err(nd_call_failure());
        if (!*parts) {
            shapes.push_back(-1);
            if (PyList_Append(calls.get(), item) < 0) return err(nd_call_failure());
            continue;
        }
        const Py_ssize_t size = PyList_GET_SIZE(parts->get());
        shapes.push_back(as_tuple ? -2 - size : size);
        for (Py_ssize_t k = 0; k < size; ++k)
            if (PyList_Append(calls.get(), PyList_GET_ITEM(parts->get(), k)) < 0) return err(nd_call_failure());
    }

    // Every way out shuts the pool down, so no batch leaves its processes behind.
    auto collect = [&]() -> Result<py::Ref, VMError> {
        std::vector<py::Ref> futures;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(calls.get()); ++i) {
            PyObject* item = PyList_GET_ITEM(calls.get(), i);
            py::Ref future = kind == NdBatchKind::Recursion
                                 ? py::Ref::steal(PyObject_CallMethod(executor.get(), "submit", "OOO", task.get(), item, func))
                                 : py::Ref::steal(PyObject_CallMethod(executor.get(), "submit", "OO", func, item));
            if (!future) return err(nd_call_failure());
            futures.push_back(std::move(future));
        }
        py::Ref results = py::Ref::steal(PyList_New(0));
        if (!results) return err(nd_call_failure());
        size_t next = 0;
        auto take = [&]() -> Result<py::Ref, VMError> {
            py::Ref result = py::Ref::steal(PyObject_CallMethod(futures[next++].get(), "result", nullptr));
            if (!result) return err(nd_call_failure());
            return result;
        };
        const size_t items = kind == NdBatchKind::Recursion ? futures.size() : shapes.size();
        for (size_t i = 0; i < items; ++i) {
            py::Ref value;
            if (kind == NdBatchKind::Recursion || shapes[i] == -1) {
                MORVEL_TRY_ASSIGN(value, take());
            } else {
                const bool as_tuple = shapes[i] < -1;
                const Py_ssize_t size = as_tuple ? -2 - shapes[i] : shapes[i];
                value = py::Ref::steal(PyList_New(0));
                if (!value) return err(nd_call_failure());
                for (Py_ssize_t k = 0; k < size; ++k) {
                    MORVEL_TRY_ASSIGN(py::Ref part, take());
                    if (PyList_Append(value.get(), part.get()) < 0) return err(nd_call_failure());
                }
                if (as_tuple) {
                    value = py::Ref::steal(PyList_AsTuple(value.get()));
                    if (!value) return err(nd_call_failure());
                }
            }
            if (PyList_Append(results.get(), value.get()) < 0) return err(nd_call_failure());
        }
        return results;
    };
    auto collected = collect();
    if (!collected) {
        PyObject* raised = PyErr_GetRaisedException();
        if (!shutdown_executor(executor.get())) PyErr_Clear();
        PyErr_SetRaisedException(raised);
        return collected;
    }
    if (!shutdown_executor(executor.get())) {
        if (kind == NdBatchKind::Map) return err(nd_call_failure());
        PyErr_Clear();
    }
    return collected;
}

}  // namespace

Result<py::Ref, VMError> nd_process_batch(WorkerPoolSlot& pool, const Globals& globals, PyObject* items,
                                          PyObject* func, NdBatchKind kind) {
    // The whole recursion batch counts as one recursion of this thread.
    std::optional<NdRecursionCount> counted;
    if (kind == NdBatchKind::Recursion) {
        MORVEL_TRY_ASSIGN(NdRecursionCount entered, NdRecursionCount::enter());
        counted.emplace(std::move(entered));
    }
    const bool as_tuple = PyTuple_Check(items);
    py::Ref list = py::Ref::steal(PySequence_List(items));
    if (!list) return err(vm::py_err_to_vm_error());

    py::Ref results;
    MORVEL_TRY_ASSIGN(NativeOutcome native, run_on_native_pool(pool, globals, list.get(), func, results));
    if (native == NativeOutcome::NotServed) {
        // The function is pickled for each task on the pool's own thread, which runs no
        // program: the module names it reads are taken here, once.
        py::PyResult<py::Ref> travelling = vm_function_for_worker(func, globals);
        if (!travelling.ok()) return err(vm::py_err_to_vm_error());
        MORVEL_TRY_ASSIGN(results, run_on_python_pool(list.get(), travelling.value().get(), kind));
    }
    return nd_batch_container(std::move(results), as_tuple);
}

}  // namespace morvel::hosts
