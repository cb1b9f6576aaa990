// ContextBase: the execution context of a program as the engine shows it to Python (its global
// namespace, its lexical scopes, a result slot and the runtime's switches and helpers), the base
// of the host package's Context.
//
// The engine only reaches a context through Python attribute and method names, so that a
// subclass's overrides are what it sees; the fields here are plain storage, and the methods
// work on the fields themselves (a subclass overriding the attribute `locals` does not change
// what they touch). `locals` is a Python Scope object created with the context and never
// replaced; the scope methods drive it through the native operations of scope.h, under its own
// borrow flag.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::scope {

class ContextBase {
public:
    // Fields in declared order (the order of the class's attribute table). Object fields hold
    // strong references and give back the very object; an empty Ref (after a garbage-collector
    // clear) reads as None.
    py::Ref globals;         // dict
    py::Ref locals;          // Scope, read-only
    py::Ref result;          // any object
    py::Ref pure_functions;  // set
    bool tco_enabled = true;
    bool jit_enabled = false;
    bool jit_all = false;
    py::Ref jit_detector;
    py::Ref jit_executor;
    py::Ref jit_matcher;
    py::Ref jit_codegen;
    py::Ref nd_scheduler;
    std::int32_t nd_workers = 0;
    std::string nd_mode = "sequential";
    py::Ref sourcemap;
    py::Ref call_stack;  // list
    py::Ref logger;
    py::Ref memoization;
    py::Ref module_policy;
    py::Ref extensions;  // `_extensions`: dict

    // A context with the initial values: new empty globals, scope, set, list and dict.
    static py::PyResult<ContextBase> create();

    // push_scope: a new innermost frame, binding the items of `scope` (a dict, or an object's
    // `_symbols` dict) when it is given.
    py::PyResult<void> push_scope(PyObject* scope) const;
    // pop_scope: closes the innermost frame; at the global frame raises MorvelWeirdError.
    py::PyResult<void> pop_scope() const;
    py::PyResult<py::Ref> capture_scope() const;
    py::PyResult<void> push_scope_with_capture(PyObject* captured) const;
    py::PyResult<void> sync_captures(PyObject* captured) const;
    // Writes the captured names back, pops the call's frame, and rebinds in the caller's frame
    // every captured name whose value the write-back replaced.
    py::PyResult<void> pop_scope_with_sync(PyObject* captured) const;
    // Records func.__name__ in pure_functions and marks its code object pure; returns func.
    py::PyResult<py::Ref> mark_pure(PyObject* func) const;
    // Makes the hot-loop detector from morvel.jit on first use.
    py::PyResult<void> init_jit();

    int traverse(visitproc visit, void* arg) const;
    void clear_references() noexcept;
};

// The Python class `ContextBase` of morvel._zolt (py_context_base.cpp).
const py::ClassSpec& python_class(py::Tag<ContextBase>);

}  // namespace morvel::scope
