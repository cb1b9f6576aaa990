// The standalone host's ND work: ND recursion from a seed, ND map over data, and both once per
// item of a batch, sequentially, on the work-stealing pool or in worker processes (nd_mode).
// Failures of the user's function come back as RuntimeError with the exception's display text;
// leaving the program (exit, an interrupt) keeps its own kind. A per-thread counter bounds the ND recursions in
// progress on one thread.
#include "host/standalone_host.h"

#include <cstdint>
#include <string>
#include <vector>

#include "host/current_host.h"
#include "host/nd_arity.h"
#include "host/nd_process_batch.h"
#include "host/nd_support.h"
#include "objects/nd/nd_depth.h"
#include "objects/nd/nd_map.h"
#include "objects/nd/nd_parallel.h"
#include "objects/nd/nd_thread_runner.h"
#include "objects/nd/nd_vm_decl.h"
#include "python/errors.h"
#include "runtime/python_values.h"
#include "values/thread_context.h"

namespace morvel::hosts {

using vm::VMError;

namespace {

// The globals as an item of a thread batch sees them: its own copy, so no item sees another's
// writes and none reaches the host.
Result<GlobalsRef, VMError> copy_globals(const Globals& source) {
    auto copy = std::make_shared<Globals>(source.shared_registry());
    for (const vm::NameMap::Entry& entry : source.entries().entries()) MORVEL_TRY(copy->set(entry.name, entry.value));
    return copy;
}

// Runs `item_work(item)` for every item on the pool, each against a copy of the globals and the
// calling program's tables; the first failure in input order is the batch's.
template <class ItemWork>
Result<py::Ref, VMError> thread_batch(const GlobalsRef& globals, PyObject* items, ItemWork&& item_work) {
    const bool as_tuple = PyTuple_Check(items);
    py::Ref sequence = py::Ref::steal(PySequence_List(items));
    if (!sequence) return err(vm::py_err_to_vm_error());
    const size_t count = static_cast<size_t>(PyList_GET_SIZE(sequence.get()));
    MORVEL_TRY_ASSIGN(GlobalsRef snapshot, copy_globals(*globals));
    // Items run while this thread waits in the batch, so the tables stay alive and, with every
    // item holding the interpreter lock for its whole run, are used by one item at a time.
    const values::VmThreadContext tables = values::vm_thread_context();

    std::vector<nd::NdItemOutcome> outcomes = nd::run_nd_items_on_threads(count, [&](size_t index) {
        nd::NdItemOutcome outcome;
        auto own_globals = copy_globals(*snapshot);
        if (!own_globals) {
            outcome.error = vm::vm_error_display(own_globals.error());
            return outcome;
        }
        // Put back on exit what this pool thread held, in case it runs an item of an outer batch.
        CurrentHostScope host_scope(std::move(*own_globals));
        values::VmContextScope table_scope(tables);
        PyObject* item = PyList_GET_ITEM(sequence.get(), static_cast<Py_ssize_t>(index));
        py::PyResult<py::Ref> result = item_work(item);
        if (result) outcome.result = std::move(*result);
        else outcome.error = nd_failure_text();
        return outcome;
    });

    py::Ref results = py::Ref::steal(PyList_New(0));
    if (!results) return err(nd_call_failure());
    for (nd::NdItemOutcome& outcome : outcomes) {
        if (!outcome.result) return err(VMError::runtime_error(std::move(outcome.error)));
        if (PyList_Append(results.get(), outcome.result.get()) < 0) return err(nd_call_failure());
    }
    return nd_batch_container(std::move(results), as_tuple);
}

}  // namespace

Result<py::Ref, VMError> VMHost::nd_recursion(PyObject* seed, PyObject* lambda) {
    MORVEL_TRY(check_nd_arity(lambda, 2, "~~"));
    return nd_recursion_once(seed, lambda, nd_memoize);
}

Result<py::Ref, VMError> VMHost::nd_map(PyObject* data, PyObject* func) {
    MORVEL_TRY(check_nd_arity(func, 1, "~>"));
    return nd_map_once(data, func);
}

Result<py::Ref, VMError> VMHost::nd_recursion_batch(PyObject* seeds, PyObject* lambda) {
    MORVEL_TRY(check_nd_arity(lambda, 2, "~~"));
    const bool memoize = nd_memoize;
    switch (nd_mode) {
    case NdMode::Sequential:
        return sequential_nd_batch(seeds, [&](PyObject* seed) { return nd_recursion_once(seed, lambda, memoize); });
    case NdMode::Threads: {
        // The whole batch counts as one recursion of this thread; each item counts on its own.
        MORVEL_TRY_ASSIGN(NdRecursionCount counted, NdRecursionCount::enter());
        (void)counted;
        py::Ref declaration = nd::make_nd_parallel_decl(lambda, memoize);
        if (!declaration) return err(nd_call_failure());
        return thread_batch(globals_, seeds, [&](PyObject* seed) -> py::PyResult<py::Ref> {
            py::Ref result = py::Ref::steal(PyObject_CallOneArg(declaration.get(), seed));
            // A refusal at the depth limit is reported by this item's error, not by later calls.
            nd::clear_nd_depth_exceeded();
            if (!result) return py::error_already_set();
            return result;
        });
    }
    case NdMode::Processes: break;
    }
    return nd_process_batch(worker_pool, *globals_, seeds, lambda, NdBatchKind::Recursion);
}

Result<py::Ref, VMError> VMHost::nd_map_batch(PyObject* items, PyObject* func) {
    MORVEL_TRY(check_nd_arity(func, 1, "~>"));
    switch (nd_mode) {
    case NdMode::Sequential: return sequential_nd_batch(items, [&](PyObject* item) { return nd_map_once(item, func); });
    case NdMode::Threads:
        return thread_batch(globals_, items, [&](PyObject* item) { return nd::nd_map_apply(item, func); });
    case NdMode::Processes: break;
    }
    return nd_process_batch(worker_pool, *globals_, items, func, NdBatchKind::Map);
}

}  // namespace morvel::hosts
