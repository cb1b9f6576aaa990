// PyContextHost: the host of a run inside a Python execution context. Names live in the
// context's `globals` dict, broadcasting and ND work go to the context's tree-walking registry
// (its `_registry` attribute), and the context is what functions that ask for one receive. The
// object operations (operators, attributes, items, iteration, membership) are the standalone
// host's. One host serves one run and holds nothing but its references and the words it handed
// out; everything it writes goes to the dict.
//
// A context without a `globals` dict leaves the host without globals: reads find nothing, writes
// and deletions are dropped. Without a context, the registry and everything that needs it fail
// with "Context not available".
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "exec/vm/bind_arguments.h"
#include "exec/vm/ops/python_object_host.h"
#include "exec/vm/vm.h"
#include "python/ref.h"
#include "values/struct_registry.h"

#include <Python.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvel::hosts {

class PyContextHost final : public vm::ops::PythonObjectHost {
public:
    // `context` may be null (no context); its `globals` attribute is read once, here, and a
    // failing read or a value that is no dict counts as none. Struct words the host hands out
    // count in `registry`.
    PyContextHost(PyObject* context, std::shared_ptr<values::StructRegistry> registry);
    ~PyContextHost() override;
    PyContextHost(const PyContextHost&) = delete;
    PyContextHost& operator=(const PyContextHost&) = delete;

    // The word stays owned by the host until the same name is read again with another object
    // behind it, or the host goes; reading an unchanged name again costs no conversion.
    Result<std::optional<values::Value>, vm::VMError> get_global(std::string_view name) override;
    Result<void, vm::VMError> set_global(std::string_view name, values::Value value) override;
    // A name the dict lacks is an error: RuntimeError "KeyError: '{name}'".
    Result<void, vm::VMError> delete_global(std::string_view name) override;
    bool has_global(std::string_view name) override;
    Result<PyObject*, vm::VMError> registry() override;
    // The frame's closure, else a scope over the globals dict, else no parent.
    vm::ClosureRef globals_ref(const vm::ClosureRef& frame_closure) override;
    // Native plugin objects are asked for the attribute first, then Python's protocol.
    Result<values::Value, vm::VMError> get_attr(values::Value object, std::string_view name) override;
    PyObject* context() override { return context_.get(); }
    // The given dict receives the context's globals.
    Result<void, vm::VMError> update_globals(PyObject* dict) override;
    // Registry._apply_broadcast(target, op, operand or None, is_filter).
    Result<PyObject*, vm::VMError> broadcast(PyObject* target, PyObject* op, PyObject* operand,
                                             bool is_filter) override;
    // A compiled lambda recurses through a memoizing declaration handle of its own, any other
    // through Registry.execute_nd_recursion_py; maps go to Registry.execute_nd_map_py. Batches
    // run their items one after another. No parameter count is checked here.
    Result<py::Ref, vm::VMError> nd_recursion(PyObject* seed, PyObject* lambda) override;
    Result<py::Ref, vm::VMError> nd_map(PyObject* data, PyObject* func) override;
    Result<py::Ref, vm::VMError> nd_recursion_batch(PyObject* seeds, PyObject* lambda) override;
    Result<py::Ref, vm::VMError> nd_map_batch(PyObject* items, PyObject* func) override;

    // The globals dict, or null.
    PyObject* globals() const { return globals_.get(); }

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // What the host knows of one name: its key object, and the last word it handed out for it
    // with the object that word was converted from.
    struct Known {
        py::Ref key;
        py::Ref object;
        values::Value word = values::Value::nil();
    };
    // The entry of the name with its key made; null with the error when the key cannot be made.
    Result<Known*, vm::VMError> known(std::string_view name);

    py::Ref context_;
    py::Ref globals_;
    std::shared_ptr<values::StructRegistry> registry_;
    std::unordered_map<std::string, Known, TextHash, std::equal_to<>> known_;
};

// Runs `code` on `vm` with a PyContextHost over `context` (may be null): the arguments bound as a
// call binds them (their counts handed over whatever the outcome) and the optional closure. The
// VM's tables are the thread's for the run and for `on_result`, which receives the result word
// (borrowed) before it is given back; afterwards the thread's tables are what they were. The
// thread's current standalone host is empty for the run, so callbacks do not run against the
// globals of an outer program. With a globals dict, the VM's own name map starts empty: the dict
// holds the names, and Python may have changed them since the last run.
Result<void, vm::VMError> run_in_context(vm::VM& vm, compiler::CodeRef code, PyObject* context,
                                         std::span<const values::Value> args,
                                         std::span<const vm::KeywordArgument> kwargs, vm::ClosureRef closure,
                                         const std::function<Result<void, vm::VMError>(values::Value)>& on_result);

}  // namespace morvel::hosts
