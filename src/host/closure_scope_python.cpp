/*
 * Turns a VM closure into Python objects in two ways. One keeps the chain of records and gets a
 * dict of the globals through a callback; the other walks the chain from the innermost record
 * outwards and merges the captured names into a single dict. In both, a word that cannot be
 * converted to Python raises RuntimeError with the engine's error text.
 */
#include "host/closure_scope_python.h"

#include "exec/tree/closure_scope.h"
#include "exec/tree/closure_scope_conversion.h"
#include "host/globals_scope.h"
#include "runtime/native_closure_scope.h"
#include "runtime/python_values.h"

#include <string>
#include <unordered_set>

namespace morvel::hosts {

namespace {

py::PyResult<py::Ref> globals_to_py(vm::ClosureScope& outer) {
    auto* scope = dynamic_cast<GlobalsScope*>(&outer);
    // A null reference with no exception set means that this scope is not the host's globals, as
    // distinct from a failure.
    if (scope == nullptr) return py::Ref();
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    for (const vm::NameMap::Entry& entry : scope->globals()->entries().entries()) {
        auto value = vm::value_to_python(entry.value);
        if (!value.ok()) return py::raise(PyExc_RuntimeError, vm::vm_error_display(value.error()));
        if (PyDict_SetItemString(dict.get(), entry.name.c_str(), value.value().get()) < 0)
            return py::error_already_set();
    }
    return dict;
}

}  // namespace

py::PyResult<py::Ref> vm_closure_to_py(const vm::ClosureRef& closure) {
    auto* native = dynamic_cast<vm::NativeClosureScope*>(closure.get());
    if (native == nullptr) return py::Ref::none();
    return scope::closure_scope_to_py(*native, &globals_to_py);
}

py::PyResult<py::Ref> vm_closure_to_portable_py(const vm::ClosureRef& closure) {
    auto* native = dynamic_cast<vm::NativeClosureScope*>(closure.get());
    if (native == nullptr) return py::Ref::none();
    py::Ref captured = py::Ref::steal(PyDict_New());
    if (!captured) return py::error_already_set();
    // Names whose value so far is a nil word: an enclosing record's word for them still shows.
    std::unordered_set<std::string> unset;
    // The walk stops at the first parent that is not a closure record, which is how the globals
    // stay out.
    for (vm::NativeClosureScope* level = native; level != nullptr;
         level = dynamic_cast<vm::NativeClosureScope*>(level->parent().get())) {
        for (const vm::NameMap::Entry& entry : level->captured().entries()) {
            // Skipped for this record only: an enclosing record that captured the same name can
            // still supply it.
            if (level->is_assigned(entry.name)) continue;
            py::Ref key = py::Ref::steal(
                PyUnicode_FromStringAndSize(entry.name.data(), static_cast<Py_ssize_t>(entry.name.size())));
            if (!key) return py::error_already_set();
            const int held = PyDict_Contains(captured.get(), key.get());
            if (held < 0) return py::error_already_set();
            // Say x is nil in the innermost record, 5 in the next and 7 in the outermost. The nil
            // is stored and x goes into `unset`; 5 then replaces it and takes x out of `unset`; 7
            // is skipped here.
            if (held == 1 && !unset.contains(entry.name)) continue;
            if (held == 1 && entry.value.is_nil()) continue;
            auto value = vm::value_to_python(entry.value);
            if (!value.ok()) return py::raise(PyExc_RuntimeError, vm::vm_error_display(value.error()));
            if (PyDict_SetItem(captured.get(), key.get(), value.value().get()) < 0) return py::error_already_set();
            if (entry.value.is_nil()) unset.insert(entry.name);
            else unset.erase(entry.name);
        }
    }
    py::Ref made = scope::make_closure_scope(captured.get(), nullptr);
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace morvel::hosts
