/*
 * Gives the host layer two binders that put the engine's builtins into a globals object. The first
 * binds freeze and thaw, which are optional: when they cannot be had, setup goes on without them.
 * The second binds ND, RUNTIME and import in that order through bind_required, and the first
 * failure ends it and is handed back to the host layer.
 */
#include "engine/standalone_builtins.h"

#include "engine/freeze/py_freeze.h"
#include "engine/freeze/py_frozen_namespace.h"
#include "engine/loader/py_import_loader.h"
#include "host/builtins.h"
#include "host/prelude_sources.h"
#include "host/py_globals_proxy.h"
#include "python/errors.h"
#include "python/ref.h"

#include <Python.h>

#include <string>

namespace morvel::engine {
namespace {

using hosts::SetupFailure;
using Failure = SetupFailure;

// For use right after a call that failed with a Python exception set.
Failure python_failure() { return SetupFailure::python_exception(); }

PyObject* freeze_builtin(PyObject*, PyObject* value) { return freeze(value); }
PyObject* thaw_builtin(PyObject*, PyObject* data) { return thaw(data); }

// The engine's own freeze and thaw, for when the engine module cannot be imported by name.
PyMethodDef kFrozenFunctions[] = {
    {"freeze", &freeze_builtin, METH_O, "freeze(obj)\n--\n\nSerialize a value to bytes."},
    {"thaw", &thaw_builtin, METH_O, "thaw(data)\n--\n\nDeserialize frozen bytes back to a value."},
};

Result<void, Failure> bind_freeze_and_thaw(hosts::Globals& globals) {
    // The engine module's own functions when it offers them, else made here from the same code.
    py::Ref freeze = hosts::optional_attribute("morvel._zolt", "freeze");
    py::Ref thaw = hosts::optional_attribute("morvel._zolt", "thaw");
    // Local functions are made only when both names are missing. If just one was found, it is
    // bound alone, so a pair never mixes the two sources. The method table is static because
    // PyCFunction_New keeps a pointer to its row.
    if (!freeze && !thaw) {
        freeze = py::Ref::steal(PyCFunction_New(&kFrozenFunctions[0], nullptr));
        thaw = py::Ref::steal(PyCFunction_New(&kFrozenFunctions[1], nullptr));
        if (!freeze || !thaw) PyErr_Clear();
    }
    if (freeze) hosts::bind_optional(globals, "freeze", freeze.get());
    if (thaw) hosts::bind_optional(globals, "thaw", thaw.get());
    return {};
}

// `build` returns a result whose value is moved into a new FrozenNamespace object; a failure of
// either step is passed on as the Python exception it left.
template <class Build>
Result<void, Failure> bind_namespace(hosts::Globals& globals, const char* name, Build build) {
    auto made = build();
    if (!made.ok()) return err(python_failure());
    py::Ref object = py::create_instance<FrozenNamespace>(std::move(made.value()));
    if (!object) return err(python_failure());
    return hosts::bind_required(globals, name, object.get());
}

// The import builtin: a loader over these globals whose source modules go through the
// host package's module loader, made by the loader-factory prelude.
Result<void, Failure> bind_import(const hosts::GlobalsRef& globals) {
    auto proxy = hosts::make_globals_proxy(globals);
    if (!proxy.ok()) return err(python_failure());
    auto factory = hosts::run_prelude(hosts::loader_factory_prelude_source(), hosts::loader_factory_prelude_code());
    if (!factory) return err(std::move(factory).error());
    // `make` is borrowed from the prelude's dict, so `factory` must stay alive until the call
    // below is done. This lookup sets no exception for a missing key, hence the failure spelled
    // out here.
    PyObject* make = PyDict_GetItemString(factory->get(), "_make_mrv_loader");  // borrowed
    if (make == nullptr) return err(SetupFailure::raised("RuntimeError", "missing _make_mrv_loader"));
    py::Ref mrv_loader = py::Ref::steal(PyObject_CallOneArg(make, proxy.value().get()));
    if (!mrv_loader) return err(python_failure());
    auto loader = loader::new_import_loader(globals, nullptr, mrv_loader.get());
    if (!loader.ok()) return err(python_failure());
    return hosts::bind_required(*globals, "import", loader.value().get());
}

Result<void, Failure> bind_namespaces_and_import(const hosts::GlobalsRef& globals) {
    MORVEL_TRY(bind_namespace(*globals, "ND", &build_nd));
    MORVEL_TRY(bind_namespace(*globals, "RUNTIME", &build_runtime));
    MORVEL_TRY(bind_import(globals));
    return {};
}

}  // namespace

void install_standalone_builtins() {
    hosts::install_engine_builtins(hosts::EngineBuiltins{&bind_freeze_and_thaw, &bind_namespaces_and_import});
}

}  // namespace morvel::engine
