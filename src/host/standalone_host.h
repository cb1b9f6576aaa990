// VMHost: the standalone host. Its globals live in a native map (Globals) read without any
// Python call; operators, iteration, membership, attributes and items work on the Python forms
// of the words. Pipelines, VMFunction calls from Python and the shell run on it.
#pragma once

#include "exec/vm/ops/python_object_host.h"
#include "host/globals.h"
#include "host/worker_pool.h"
#include "python/ref.h"

#include <cstdint>
#include <utility>

namespace morvel::hosts {

enum class NdMode : uint8_t { Sequential = 0, Threads = 1, Processes = 2 };

class VMHost final : public vm::ops::PythonObjectHost {
public:
    explicit VMHost(GlobalsRef globals) : globals_(std::move(globals)) { name_native_globals(); }

    Result<std::optional<values::Value>, vm::VMError> get_global(std::string_view name) override;
    Result<void, vm::VMError> set_global(std::string_view name, values::Value value) override;
    Result<void, vm::VMError> set_global_hinted(std::string_view name, values::Value value, uint32_t& hint) override {
        return globals_->set_hinted(name, value, hint);
    }
    Result<std::optional<values::Value>, vm::VMError> get_global_cached(std::string_view name,
                                                                       vm::NameCacheWord& cache) override {
        return globals_->get_cached(name, cache);
    }
    Result<void, vm::VMError> set_global_cached(std::string_view name, values::Value value,
                                                vm::NameCacheWord& cache) override {
        return globals_->set_cached(name, value, cache);
    }
    // A missing name is not an error.
    Result<void, vm::VMError> delete_global(std::string_view name) override;
    bool has_global(std::string_view name) override { return globals_->contains(name); }
    // Native plugin objects are asked for the attribute first, then Python's protocol.
    Result<values::Value, vm::VMError> get_attr(values::Value object, std::string_view name) override;
    vm::ClosureRef globals_ref(const vm::ClosureRef& frame_closure) override;
    vm::ClosureRef method_globals_ref(const vm::ClosureRef& frame_closure) override;
    PyObject* context() override { return context_.get(); }
    // The standalone globals are not Python's: nothing is added.
    Result<void, vm::VMError> update_globals(PyObject*) override { return {}; }
    // Chooses the broadcast routine itself (standalone_broadcast.cpp).
    Result<PyObject*, vm::VMError> broadcast(PyObject* target, PyObject* op, PyObject* operand,
                                             bool is_filter) override;
    // ND work (host/nd_operations.cpp): batches follow nd_mode, the recursion nd_memoize.
    Result<py::Ref, vm::VMError> nd_recursion(PyObject* seed, PyObject* lambda) override;
    Result<py::Ref, vm::VMError> nd_map(PyObject* data, PyObject* func) override;
    Result<py::Ref, vm::VMError> nd_recursion_batch(PyObject* seeds, PyObject* lambda) override;
    Result<py::Ref, vm::VMError> nd_map_batch(PyObject* items, PyObject* func) override;

    const GlobalsRef& globals() const { return globals_; }
    // A host kept between callbacks serves whichever globals the next one runs with.
    GlobalsRef exchange_globals(GlobalsRef globals) {
        globals_scope_.reset();
        GlobalsRef previous = std::exchange(globals_, std::move(globals));
        name_native_globals();
        return previous;
    }
    void set_context(py::Ref context) { context_ = std::move(context); }

    bool nd_memoize = true;
    NdMode nd_mode = NdMode::Sequential;
    // The worker processes of process-mode batches, started by the first one; they stop with
    // the host.
    WorkerPoolSlot worker_pool;

private:
    void name_native_globals() { set_native_globals(globals_ ? &globals_->names_for_stores() : nullptr); }

    GlobalsRef globals_;
    // The one scope over globals_ that closures made at top level share as their parent: it holds
    // nothing but the globals, so a closure made per round needs no allocation for it.
    vm::ClosureRef globals_scope_;
    py::Ref context_;
};

}  // namespace morvel::hosts
