// The Pipeline methods that look into it without running code: its globals, its prepared program
// and the context of the last failed run.
#include "engine/pipeline/py_pipeline_globals.h"

#include "exec/vm/module_name_rebind.h"
#include "host/py_globals_proxy.h"
#include "ir/ir_tree_ops.h"
#include "ir/python/ir_to_python.h"
#include "ir/python/py_ir_node.h"
#include "python/errors.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"

#include <string>

namespace morvel::engine {

namespace {

// Null when either the executor or its host has not been made yet. The readers that must not
// create a host go through here, the others through host_or_raise.
hosts::VMHost* existing_host(Pipeline& pipeline) {
    return pipeline.executor && pipeline.executor->host ? pipeline.executor->host.get() : nullptr;
}

// ensure_host() makes what is missing. On failure the Python exception is already set, so callers
// pass on error_already_set() and raise nothing of their own.
py::PyResult<PipelineExecutor*> host_or_raise(Pipeline& pipeline) {
    auto running = pipeline.ensure_host();
    if (!running) return py::raise(PyExc_RuntimeError, running.error().message);
    return *running;
}

// Words of the pipeline's globals are read against its own VM's tables, also when another run
// is current on this thread (a module imported from a running program).
values::VmContextScope own_tables(Pipeline& pipeline) { return values::VmContextScope(pipeline.executor->vm.thread_tables()); }

// Python's conversion failure as a Python exception (the VM error's display text).
py::Raised raise_conversion(const vm::VMError& error) { return py::raise(PyExc_ValueError, vm::vm_error_display(error)); }

}  // namespace

py::PyResult<py::Ref> pipeline_get_global(Pipeline& pipeline, std::string name) {
    hosts::VMHost* host = existing_host(pipeline);
    if (host == nullptr) return py::Ref::none();
    auto word = host->globals()->get(name);
    if (!word) return py::Ref::none();
    // A non-null host implies an executor, which own_tables dereferences unchecked. The scope has
    // to be in place before the conversion below and last until it is done; the lookup by name
    // above needs no tables.
    const values::VmContextScope tables = own_tables(pipeline);
    auto object = vm::value_to_python(*word);
    if (!object) return py::raise(PyExc_RuntimeError, vm::vm_error_display(object.error()));
    return std::move(*object);
}

// Stores the value twice: in the host's globals and in the VM's own entry for that module name.
// Conversion comes first, so a value that raises ValueError changes neither.
py::PyResult<void> pipeline_set_global(Pipeline& pipeline, std::string name, PyObject* value) {
    auto running = host_or_raise(pipeline);
    if (!running.ok()) return py::error_already_set();
    // Only after host_or_raise has succeeded is there an executor whose tables can be made
    // current.
    const values::VmContextScope tables = own_tables(pipeline);
    auto word = vm::value_from_python(value);
    if (!word) return raise_conversion(word.error());
    // The host's map goes first; if it refuses the word, the call ends before the VM's entry is
    // touched.
    auto stored = running.value()->host->globals()->set_owned(name, *word);
    if (!stored) return py::raise(PyExc_RuntimeError, vm::vm_error_display(stored.error()));
    // The host's map holds the word now, so the VM's entry can take a count of its own.
    stored = vm::set_module_name_from_host(running.value()->vm, name, *word);
    if (!stored) return py::raise(PyExc_RuntimeError, vm::vm_error_display(stored.error()));
    return {};
}

// Without a host the dict is left as it was. Otherwise each global overwrites the same key in the
// dict, and the first failure ends the loop with the names before it already written.
py::PyResult<void> pipeline_export_globals(Pipeline& pipeline, py::Dict dict) {
    hosts::VMHost* host = existing_host(pipeline);
    if (host == nullptr) return {};
    const values::VmContextScope tables = own_tables(pipeline);
    for (const auto& entry : host->globals()->entries().entries()) {
        auto object = vm::value_to_python(entry.value);
        if (!object) {
            return py::raise(PyExc_RuntimeError,
                             "Failed to export '" + entry.name + "': " + vm::vm_error_display(object.error()));
        }
        // PyDict_SetItemString takes its own reference, so the one in `object` can be dropped at
        // the end of each round.
        if (PyDict_SetItemString(dict.object, entry.name.c_str(), object->get()) < 0) {
            // The text of the pending Python error goes into a RuntimeError that also names the
            // global.
            return py::raise(PyExc_RuntimeError, "Failed to export '" + entry.name + "': " + py::take_error_text());
        }
    }
    return {};
}

// Best effort per entry: one that cannot be stored is passed over and the loop goes on, so only a
// failure to make the host raises.
py::PyResult<void> pipeline_inject_globals(Pipeline& pipeline, py::Dict dict) {
    auto running = host_or_raise(pipeline);
    if (!running.ok()) return py::error_already_set();
    hosts::Globals& globals = *running.value()->host->globals();
    const values::VmContextScope tables = own_tables(pipeline);
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    // PyDict_Next lends key and value without a new reference; the dict keeps them alive, and its
    // size must not change during the walk.
    while (PyDict_Next(dict.object, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) continue;
        const char* name = PyUnicode_AsUTF8(key);
        if (name == nullptr) {
            PyErr_Clear();
            continue;
        }
        auto word = vm::value_from_python(value);
        if (!word) continue;
        // The VM's entry is set only once the host's map has taken the word, the same order as in
        // pipeline_set_global.
        if (globals.set_owned(name, *word).ok()) (void)vm::set_module_name_from_host(running.value()->vm, name, *word);
    }
    return {};
}

py::PyResult<py::Ref> pipeline_globals(Pipeline& pipeline) {
    auto running = host_or_raise(pipeline);
    if (!running.ok()) return py::error_already_set();
    return hosts::make_globals_proxy(running.value()->host->globals());
}

py::PyResult<py::Ref> pipeline_prepared_ir_nodes(const Pipeline& pipeline) {
    if (!pipeline.prepared_ir) return py::raise(PyExc_RuntimeError, std::string(kNoPreparedIrToInspect));
    // Python gets nodes around a clone, so the pipeline keeps its own prepared_ir whatever becomes
    // of the list.
    return ir::ir_node_list(ir::clone_ir(*pipeline.prepared_ir));
}

py::PyResult<py::Ref> pipeline_prepared_ir_to_op(const Pipeline& pipeline) {
    if (!pipeline.prepared_ir) return py::raise(PyExc_RuntimeError, std::string(kNoPreparedIrToInspect));
    return ir::ir_to_python(ir::clone_ir(*pipeline.prepared_ir));
}

py::PyResult<py::Ref> pipeline_last_error_context(Pipeline& pipeline) {
    if (!pipeline.executor || !pipeline.executor->vm.last_error) return py::Ref::none();
    vm::LastErrorContext context = std::move(*pipeline.executor->vm.last_error);
    // Moving the contents out leaves last_error itself still set. The reset makes a second call
    // return None instead of a dict built from an emptied context.
    pipeline.executor->vm.last_error.reset();

    py::Ref stack = py::Ref::steal(PyList_New(0));
    if (!stack) return py::error_already_set();
    for (const auto& [name, offset] : context.call_stack) {
        // "s#" takes pointer and length, so the name needs no terminator; the length must be a
        // Py_ssize_t, hence the cast. Each frame becomes a tuple such as ("f", 12).
        py::Ref entry = py::Ref::steal(Py_BuildValue("(s#I)", name.data(), static_cast<Py_ssize_t>(name.size()), offset));
        // PyList_Append adds a reference of its own, so `entry` still releases the one it holds.
        if (!entry || PyList_Append(stack.get(), entry.get()) < 0) return py::error_already_set();
    }
    // "O" adds a reference to the list, which lets the local `stack` be released on return while
    // the dict keeps the list alive.
    py::Ref dict = py::Ref::steal(Py_BuildValue(
        "{s:s#,s:s#,s:I,s:O}", "error_type", context.error_type.data(), static_cast<Py_ssize_t>(context.error_type.size()),
        "message", context.message.data(), static_cast<Py_ssize_t>(context.message.size()), "start_byte",
        context.start_byte, "call_stack", stack.get()));
    if (!dict) return py::error_already_set();
    return dict;
}

}  // namespace morvel::engine
