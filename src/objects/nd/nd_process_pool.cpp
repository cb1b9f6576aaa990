/*
 * Runs whole recursions in worker processes by driving Python's ProcessPoolExecutor. start builds
 * the executor, run_recursions pickles and submits the tasks and then collects their futures, and
 * shutdown ends the workers. The single-seed form is a batch of one. The object is the executor's
 * owner: an empty one must not be asked to run anything, while shutting it down does nothing.
 */
#include "objects/nd/nd_process_pool.h"

#include <utility>

namespace morvel::nd {

namespace {

py::PyResult<py::Ref> attribute_of_module(const char* module, const char* name) {
    py::Ref imported = py::Ref::steal(PyImport_ImportModule(module));
    if (!imported) return py::error_already_set();
    py::Ref attribute = py::Ref::steal(PyObject_GetAttrString(imported.get(), name));
    if (!attribute) return py::error_already_set();
    return attribute;
}

}  // namespace

NdProcessPool& NdProcessPool::operator=(NdProcessPool&& other) noexcept {
    // Without this test, assigning a pool to itself would shut down its own executor.
    if (this != &other) {
        // The old workers are waited for before the new executor takes their place, so this
        // assignment can block.
        shutdown();
        executor_ = std::move(other.executor_);
    }
    return *this;
}

py::PyResult<NdProcessPool> NdProcessPool::start(uint64_t workers) {
    MORVEL_TRY_ASSIGN(py::Ref get_context, attribute_of_module("multiprocessing", "get_context"));
    // Spawned workers start as fresh interpreters and do not inherit the locks or threads of this
    // process, as forked ones would.
    py::Ref context = py::Ref::steal(PyObject_CallFunction(get_context.get(), "s", "spawn"));
    if (!context) return py::error_already_set();
    MORVEL_TRY_ASSIGN(py::Ref executor_class, attribute_of_module("concurrent.futures", "ProcessPoolExecutor"));
    MORVEL_TRY_ASSIGN(py::Ref initializer, attribute_of_module("morvel.nd", "_worker_init"));
    // ProcessPoolExecutor rejects a count of 0 with ValueError, so callers settle the number
    // beforehand.
    py::Ref count = py::Ref::steal(PyLong_FromUnsignedLongLong(workers));
    if (!count) return py::error_already_set();
    py::Ref keywords = py::Ref::steal(PyDict_New());
    py::Ref no_arguments = py::Ref::steal(PyTuple_New(0));
    if (!keywords || !no_arguments) return py::error_already_set();
    if (PyDict_SetItemString(keywords.get(), "max_workers", count.get()) < 0 ||
        PyDict_SetItemString(keywords.get(), "mp_context", context.get()) < 0 ||
        PyDict_SetItemString(keywords.get(), "initializer", initializer.get()) < 0)
        return py::error_already_set();
    NdProcessPool pool;
    pool.executor_ = py::Ref::steal(PyObject_Call(executor_class.get(), no_arguments.get(), keywords.get()));
    if (!pool.executor_) return py::error_already_set();
    return pool;
}

py::PyResult<py::Ref> NdProcessPool::run_recursion(PyObject* seed, PyObject* lambda) const {
    std::vector<py::Ref> seeds;
    seeds.push_back(py::Ref::borrow(seed));
    MORVEL_TRY_ASSIGN(std::vector<py::Ref> results, run_recursions(seeds, lambda));
    // One seed yields exactly one result on success, so front() is valid here.
    return std::move(results.front());
}

py::PyResult<std::vector<py::Ref>> NdProcessPool::run_recursions(const std::vector<py::Ref>& seeds,
                                                                 PyObject* lambda) const {
    MORVEL_TRY_ASSIGN(py::Ref task, attribute_of_module("morvel.nd", "_worker_execute_simple"));
    MORVEL_TRY_ASSIGN(py::Ref pickled, attribute_of_module("morvel.nd", "_Pickled"));
    // The function is pickled once for the whole batch.
    py::Ref sent_lambda = py::Ref::steal(PyObject_CallOneArg(pickled.get(), lambda));
    if (!sent_lambda) return py::error_already_set();
    std::vector<py::Ref> futures;
    futures.reserve(seeds.size());
    for (const py::Ref& seed : seeds) {
        py::Ref sent_seed = py::Ref::steal(PyObject_CallOneArg(pickled.get(), seed.get()));
        if (!sent_seed) return py::error_already_set();
        py::Ref future = py::Ref::steal(
            PyObject_CallMethod(executor_.get(), "submit", "OOO", task.get(), sent_seed.get(), sent_lambda.get()));
        // An error midway drops the futures already made without cancelling them; their tasks may
        // still run.
        if (!future) return py::error_already_set();
        futures.push_back(std::move(future));
    }
    std::vector<py::Ref> results;
    results.reserve(futures.size());
    for (const py::Ref& future : futures) {
        // Blocks until this task ends and raises the worker's exception here. If the second of
        // three tasks fails, the third is not waited for, even if it finished or failed earlier.
        py::Ref result = py::Ref::steal(PyObject_CallMethod(future.get(), "result", nullptr));
        if (!result) return py::error_already_set();
        results.push_back(std::move(result));
    }
    return results;
}

void NdProcessPool::shutdown() noexcept {
    if (!executor_) return;
    // Emptied before Python code runs, so a repeated or nested shutdown finds nothing to do.
    py::Ref executor = std::move(executor_);
    // The destructor may run while an error is on its way out. Python must not be called with that
    // exception pending, so it is set aside and put back afterwards.
    PyObject* pending = PyErr_GetRaisedException();
    // True is the `wait` argument: the call returns once the workers have ended.
    py::Ref done = py::Ref::steal(PyObject_CallMethod(executor.get(), "shutdown", "O", Py_True));
    if (!done) PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

}  // namespace morvel::nd
