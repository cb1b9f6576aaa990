// The executor's two uses of the context's scope that decide what a function sees: binding a
// name (a module name written from inside a function stays written) and what a new function
// keeps of the scope it is made in (every binding except the module names, which it reads
// when it runs). A native Scope is used directly; any other scope object by its methods.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::registry {

// Interned names of the context attributes the executor reads on every name.
struct ContextNames {
    PyObject* locals;
    PyObject* globals;
};
const ContextNames& context_names();

// A name looked up in `locals` when it is a native Scope: (true, the value) when it is bound,
// (true, empty) when it is not; (false, empty) when `locals` is another kind of object.
py::PyResult<std::pair<bool, py::Ref>> lookup_in_scope(PyObject* locals, PyObject* name);

// Binds `name` to `value` in `locals` (ctx.locals) by the executor's assignment rule.
py::PyResult<void> store_name(PyObject* locals, PyObject* name, PyObject* value);

// The number of frames of `locals` (ctx.locals).
py::PyResult<std::size_t> scope_depth(PyObject* locals);

// Whether the context's scope is at its global frame (module level).
py::PyResult<bool> at_module_level(PyObject* ctx);

// The captured dict for a function or lambda made now in context `ctx`.
py::PyResult<py::Ref> closure_capture(PyObject* ctx);

}  // namespace morvel::registry
