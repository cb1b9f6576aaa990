/*
 * Builds the table of names that a program sees before it defines any of its own, and wraps it in
 * a VMHost. Python objects are fetched or made through the C API, turned into VM words, and stored
 * under their names in one shared Globals. Optional names are skipped when they cannot be had,
 * with the Python exception cleared, while the preludes, META, the namespaces and the import
 * loader report their failure as text through Result. The import loader comes last and is given
 * the same shared table that the host then takes over. All of this calls Python directly, so the
 * caller must hold the GIL.
 */
#include "hosts/builtins.h"

#include "engine/loader/py_import_loader.h"
#include "engine/runtime/py_freeze.h"
#include "engine/runtime/py_frozen_namespace.h"
#include "hosts/prelude_sources.h"
#include "hosts/py_globals_proxy.h"
#include "meta/morvel_meta.h"
#include "python/errors.h"
#include "python/ref.h"
#include "vm/python_values.h"

#include <Python.h>

#include <initializer_list>
#include <utility>

namespace morvel::hosts {

// The bound must equal the number of names. One name too many does not compile, but a bound that
// is too large leaves null entries at the end, which the loop in host_register_builtins would pass
// on as attribute names.
const char* const kBuiltinNames[68] = {
    "abs",       "min",           "max",       "range",        "len",          "int",        "float",
    "str",       "bool",          "list",      "dict",         "tuple",        "set",        "complex",
    "sorted",    "reversed",      "enumerate", "zip",          "map",          "filter",     "format",
    "repr",      "ascii",         "sum",       "round",        "isinstance",   "hasattr",    "getattr",
    "setattr",   "print",         "input",     "open",         "chr",          "ord",        "hex",
    "bin",       "oct",           "hash",      "id",           "callable",     "iter",       "next",
    "any",       "all",           "slice",     "frozenset",    "bytes",        "bytearray",  "memoryview",
    "object",    "super",         "staticmethod", "classmethod", "property",   "vars",       "dir",
    "Exception", "TypeError",     "ValueError", "NameError",   "IndexError",   "KeyError",   "AttributeError",
    "ZeroDivisionError", "RuntimeError", "MemoryError", "ArithmeticError", "LookupError",
};

namespace {

using Failure = std::string;

// Reads the pending Python exception, so call it straight after the call that failed, before other
// Python calls can disturb that exception.
Failure python_failure() { return py::take_error_text(); }

// Binds the object's word under the name; an object that has no word leaves the name unbound.
void bind_optional(Globals& globals, const char* name, PyObject* object) {
    auto word = vm::value_from_python(object);
    if (!word) return;
    (void)globals.set_owned(name, *word);
}

// Runs a prelude source in a new dictionary of its own and returns that dictionary.
Result<py::Ref, Failure> run_prelude(const char* source) {
    // Py_file_input allows statements such as def, but evaluating such code yields None. What the
    // source defines is therefore found in the scope, which is why the scope is returned and not
    // the result.
    py::Ref code = py::Ref::steal(Py_CompileString(source, "<string>", Py_file_input));
    if (!code) return err(python_failure());
    py::Ref scope = py::Ref::steal(PyDict_New());
    if (!scope) return err(python_failure());
    if (PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins()) < 0) return err(python_failure());
    // The same dictionary serves as globals and locals, so top-level definitions can find each
    // other when called later. Python functions hold a reference to their globals, so they keep
    // working after the caller drops the scope.
    py::Ref result = py::Ref::steal(PyEval_EvalCode(code.get(), scope.get(), scope.get()));
    if (!result) return err(python_failure());
    return scope;
}

// A name that the scope lacks is skipped without an error, so a misspelt entry shows up only as an
// unbound name.
void bind_from(Globals& globals, PyObject* scope, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        PyObject* found = PyDict_GetItemString(scope, name);  // borrowed
        if (found != nullptr) bind_optional(globals, name, found);
    }
}

// The attribute of an imported module, or null with no exception left set.
py::Ref optional_attribute(const char* module_name, const char* attribute) {
    // Importing runs the module's code, and whatever exception that raises is dropped, not just a
    // missing module.
    py::Ref module = py::Ref::steal(PyImport_ImportModule(module_name));
    if (!module) {
        PyErr_Clear();
        return {};
    }
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(module.get(), attribute));
    if (!value) PyErr_Clear();
    return value;
}

PyObject* freeze_builtin(PyObject*, PyObject* value) { return engine::freeze(value); }
PyObject* thaw_builtin(PyObject*, PyObject* data) { return engine::thaw(data); }

// The engine's own freeze and thaw, for when the engine module cannot be imported by name.
PyMethodDef kFrozenFunctions[] = {
    {"freeze", &freeze_builtin, METH_O, "freeze(obj)\n--\n\nSerialize a value to bytes."},
    {"thaw", &thaw_builtin, METH_O, "thaw(data)\n--\n\nDeserialize frozen bytes back to a value."},
};

Result<void, Failure> bind_meta(Globals& globals) {
    PyTypeObject* type = py::type_object<meta::MorvelMeta>();
    if (type == nullptr) return err(python_failure());
    py::Ref meta = py::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    // The null test comes first, so the attribute is never set on a failed instance. Either way
    // one Python exception is pending for python_failure to read.
    if (!meta || PyObject_SetAttrString(meta.get(), "main", Py_True) < 0) return err(python_failure());
    auto word = vm::value_from_python(meta.get());
    if (!word) return err(vm::vm_error_display(word.error()));
    (void)globals.set_owned("META", *word);
    return {};
}

// `build` returns a result with ok() and value(). On failure only the pending Python exception is
// reported, so `build` must leave one set; the error held in its result is not looked at.
template <class Build>
Result<void, Failure> bind_namespace(Globals& globals, const char* name, Build build) {
    auto made = build();
    if (!made.ok()) return err(python_failure());
    py::Ref object = py::create_instance<engine::FrozenNamespace>(std::move(made.value()));
    if (!object) return err(python_failure());
    auto word = vm::value_from_python(object.get());
    if (!word) return err(vm::vm_error_display(word.error()));
    (void)globals.set_owned(name, *word);
    return {};
}

// The import builtin: a loader over these globals whose source modules go through the
// host package's module loader, made by the loader-factory prelude.
Result<void, Failure> bind_import(const GlobalsRef& globals) {
    auto proxy = make_globals_proxy(globals);
    if (!proxy.ok()) return err(python_failure());
    auto factory = run_prelude(kLoaderFactorySource);
    if (!factory) return err(std::move(factory).error());
    // The pointer is borrowed from the prelude's scope, so `factory` has to stay alive until the
    // call below is done.
    PyObject* make = PyDict_GetItemString(factory->get(), "_make_mrv_loader");  // borrowed
    // PyDict_GetItemString sets no exception for a missing key, so the message is written out here
    // instead of being taken from Python.
    if (make == nullptr) return err(std::string("RuntimeError: missing _make_mrv_loader"));
    py::Ref mrv_loader = py::Ref::steal(PyObject_CallOneArg(make, proxy.value().get()));
    if (!mrv_loader) return err(python_failure());
    auto loader = engine::loader::new_import_loader(globals, nullptr, mrv_loader.get());
    if (!loader.ok()) return err(python_failure());
    auto word = vm::value_from_python(loader.value().get());
    if (!word) return err(vm::vm_error_display(word.error()));
    (void)globals->set_owned("import", *word);
    return {};
}

}  // namespace

Result<std::unique_ptr<VMHost>, std::string> host_register_builtins(std::shared_ptr<values::StructRegistry> registry) {
    auto globals = std::make_shared<Globals>(std::move(registry));

    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return err(python_failure());
    for (const char* name : kBuiltinNames) {
        py::Ref value = py::Ref::steal(PyObject_GetAttrString(builtins.get(), name));
        if (!value) {
            // A name this Python lacks is left unbound. The exception is cleared so that the next
            // lookup does not start with one pending.
            PyErr_Clear();
            continue;
        }
        bind_optional(*globals, name, value.get());
    }

    (void)globals->set_owned("True", values::Value::boolean(true));
    (void)globals->set_owned("False", values::Value::boolean(false));
    (void)globals->set_owned("None", values::Value::nil());

    {
        // Py_eval_input makes the evaluation return the lambda itself. Bound as both `jit` and
        // `pure`, it hands back its argument, so decorating f with either gives the same f.
        py::Ref code = py::Ref::steal(Py_CompileString("lambda f: f", "<string>", Py_eval_input));
        py::Ref scope = py::Ref::steal(PyDict_New());
        py::Ref identity;
        if (code && scope && PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins()) == 0) {
            identity = py::Ref::steal(PyEval_EvalCode(code.get(), scope.get(), scope.get()));
        }
        if (identity) {
            bind_optional(*globals, "jit", identity.get());
            bind_optional(*globals, "pure", identity.get());
        } else {
            // Reached when any step of the chain above failed; both names then stay unbound and
            // setup goes on.
            PyErr_Clear();
        }
    }

    if (py::Ref cached = optional_attribute("morvel.cachesys.memoization", "standalone_cached")) {
        bind_optional(*globals, "cached", cached.get());
    }

    // The engine module's own functions when it offers them, else made here from the same code.
    py::Ref freeze = optional_attribute("morvel._zolt", "freeze");
    py::Ref thaw = optional_attribute("morvel._zolt", "thaw");
    // The fallback pair is made only when both lookups failed. If just one was found, that one is
    // bound and the other name stays unbound, so the two sources are not mixed.
    if (!freeze && !thaw) {
        // The function object keeps a pointer to its PyMethodDef entry and does not copy it, so
        // the table must have static storage. The null second argument arrives as the unused first
        // parameter of freeze_builtin.
        freeze = py::Ref::steal(PyCFunction_New(&kFrozenFunctions[0], nullptr));
        thaw = py::Ref::steal(PyCFunction_New(&kFrozenFunctions[1], nullptr));
        if (!freeze || !thaw) PyErr_Clear();
    }
    if (freeze) bind_optional(*globals, "freeze", freeze.get());
    if (thaw) bind_optional(*globals, "thaw", thaw.get());

    {
        // A prelude that fails to compile or run ends the setup, unlike the optional names above.
        auto fold = run_prelude(kFoldSource);
        if (!fold) return err(std::move(fold).error());
        bind_from(*globals, fold->get(), {"fold", "reduce"});
    }
    {
        auto spread = run_prelude(kSpreadSource);
        if (!spread) return err(std::move(spread).error());
        bind_from(*globals, spread->get(),
                  {"__morvel_spread_list", "__morvel_spread_tuple", "__morvel_spread_set", "__morvel_spread_dict"});
    }

    MORVEL_TRY(bind_meta(*globals));
    MORVEL_TRY(bind_namespace(*globals, "ND", &engine::build_nd));
    MORVEL_TRY(bind_namespace(*globals, "RUNTIME", &engine::build_runtime));
    // Takes the shared pointer, not a plain reference as the other binders do, because the proxy
    // and the loader are both built from it.
    MORVEL_TRY(bind_import(globals));

    // The move empties the local pointer, so any further binding has to go above this line.
    return std::make_unique<VMHost>(std::move(globals));
}

// Binds nothing itself: the host sees just what the given table holds.
std::unique_ptr<VMHost> host_with_globals(GlobalsRef globals) { return std::make_unique<VMHost>(std::move(globals)); }

}  // namespace morvel::hosts
