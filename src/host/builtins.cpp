/*
 * Builds a standalone host by converting Python objects to engine words and setting them one after
 * another in a new Globals map. Steps are of two kinds: an optional one clears its Python
 * exception and leaves its name unbound, a required one returns its failure and ends the set-up.
 * Prelude functions come from running Python code in a dictionary and picking names out of it. The
 * engine's own steps are read from process-wide hooks, so those must be installed before
 * host_register_builtins runs.
 */
#include "host/builtins.h"

#include "host/prelude_sources.h"
#include "objects/meta/morvel_meta.h"
#include "python/errors.h"
#include "python/ref.h"
#include "python/type_object.h"
#include "runtime/python_values.h"

#include <Python.h>
#include <marshal.h>

#include <initializer_list>
#include <utility>

namespace morvel::hosts {

// The length is fixed here and in the header. An extra name does not compile, but a missing one
// leaves a null pointer at the end that the binding loop would pass on, so change both lengths
// with the list.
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

using Failure = SetupFailure;

// For use straight after a failed Python call, while its exception is still the pending one.
Failure python_failure() { return SetupFailure::python_exception(); }

// Shared by all threads; both pointers stay null until install_engine_builtins runs, and
// host_register_builtins tests each before calling it.
EngineBuiltins g_engine_builtins;

}  // namespace

void bind_optional(Globals& globals, const char* name, PyObject* object) {
    auto word = vm::value_from_python(object);
    if (!word) return;
    (void)globals.set_owned(name, *word);
}

Result<void, Failure> bind_required(Globals& globals, const char* name, PyObject* object) {
    auto word = vm::value_from_python(object);
    // The conversion error travels as an engine failure, not as a Python exception.
    if (!word) return err(SetupFailure::engine(std::move(word).error()));
    (void)globals.set_owned(name, *word);
    return {};
}

namespace {

// The build's code for the prelude, when this interpreter reads it as a code object. Parsing and
// compiling a source at start-up would cost every run a few hundred KB of memory (the first
// compilation sets up the parser and compiler) and about 3M instructions.
py::Ref load_prelude_code(std::string_view code) {
    // The reader takes a null buffer for a file.
    if (code.empty()) return {};
    py::Ref loaded = py::Ref::steal(PyMarshal_ReadObjectFromString(code.data(), static_cast<Py_ssize_t>(code.size())));
    // Marshalled data can hold any object, such as a tuple; only a code object may go on to
    // PyEval_EvalCode.
    if (loaded && PyCode_Check(loaded.get())) return loaded;
    // A failed read leaves an exception set, which must not be pending when run_prelude goes on to
    // compile the source.
    PyErr_Clear();
    return {};
}

}  // namespace

Result<py::Ref, Failure> run_prelude(std::string_view source, std::string_view code_bytes) {
    py::Ref code = load_prelude_code(code_bytes);
    if (!code) code = py::Ref::steal(Py_CompileString(source.data(), "<string>", Py_file_input));
    if (!code) return err(python_failure());
    // One dictionary serves as globals and locals, so what the prelude defines at top level lands
    // where its functions look names up, and where the caller finds it.
    py::Ref scope = py::Ref::steal(PyDict_New());
    if (!scope) return err(python_failure());
    if (PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins()) < 0) return err(python_failure());
    py::Ref result = py::Ref::steal(PyEval_EvalCode(code.get(), scope.get(), scope.get()));
    if (!result) return err(python_failure());
    return scope;
}

namespace {

// Binds in the order of the list, which becomes the listing order of the globals. A name the scope
// lacks is skipped without an error, even for a prelude that had to run.
void bind_from(Globals& globals, PyObject* scope, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        PyObject* found = PyDict_GetItemString(scope, name);  // borrowed
        if (found != nullptr) bind_optional(globals, name, found);
    }
}

}  // namespace

py::Ref optional_attribute(const char* module_name, const char* attribute) {
    py::Ref module = py::Ref::steal(PyImport_ImportModule(module_name));
    if (!module) {
        PyErr_Clear();
        return {};
    }
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(module.get(), attribute));
    if (!value) PyErr_Clear();
    return value;
}

namespace {

Result<void, Failure> bind_meta(Globals& globals) {
    PyTypeObject* type = py::type_object<meta::MorvelMeta>();
    if (type == nullptr) return err(python_failure());
    // META is an instance, made anew for each host, so its `main` attribute is not shared between
    // hosts.
    py::Ref meta = py::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
    if (!meta || PyObject_SetAttrString(meta.get(), "main", Py_True) < 0) return err(python_failure());
    return bind_required(globals, "META", meta.get());
}

}  // namespace

Result<std::unique_ptr<VMHost>, Failure> host_register_builtins(std::shared_ptr<values::StructRegistry> registry) {
    auto globals = std::make_shared<Globals>(std::move(registry));

    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return err(python_failure());
    for (const char* name : kBuiltinNames) {
        py::Ref value = py::Ref::steal(PyObject_GetAttrString(builtins.get(), name));
        if (!value) {
            // A name this interpreter does not have is skipped; its AttributeError must be gone
            // before the next Python call.
            PyErr_Clear();
            continue;
        }
        bind_optional(*globals, name, value.get());
    }

    (void)globals->set_owned("True", values::Value::boolean(true));
    (void)globals->set_owned("False", values::Value::boolean(false));
    (void)globals->set_owned("None", values::Value::nil());

    {
        // The function's globals hold only the builtins, as when it was the value of an expression.
        auto scope = run_prelude(identity_prelude_source(), identity_prelude_code());
        // A prelude that failed gives an empty reference here and takes the else branch: jit and
        // pure stay unbound and the set-up goes on, unlike for the fold and spread preludes below.
        py::Ref identity = scope ? py::Ref::borrow(PyDict_GetItemString(scope->get(), "identity")) : py::Ref();
        // Taking the function out of its own globals also avoids a reference cycle (dictionary to
        // function to dictionary). `identity` must hold its own reference by now, because the
        // deletion drops the dictionary's.
        if (identity && PyDict_DelItemString(scope->get(), "identity") == 0) {
            bind_optional(*globals, "jit", identity.get());
            bind_optional(*globals, "pure", identity.get());
        } else {
            PyErr_Clear();
        }
    }

    // The import runs the module if it is not loaded yet; when the module or the attribute is
    // missing, `cached` stays unbound.
    if (py::Ref cached = optional_attribute("morvel.cachesys.memoization", "standalone_cached")) {
        bind_optional(*globals, "cached", cached.get());
    }

    if (g_engine_builtins.bind_freeze_and_thaw != nullptr) MORVEL_TRY(g_engine_builtins.bind_freeze_and_thaw(*globals));

    {
        // A program relies on these helpers, so a prelude that neither loads nor compiles, or that
        // raises, fails the whole set-up.
        auto fold = run_prelude(fold_prelude_source(), fold_prelude_code());
        if (!fold) return err(std::move(fold).error());
        bind_from(*globals, fold->get(), {"fold", "reduce"});
    }
    {
        auto spread = run_prelude(spread_prelude_source(), spread_prelude_code());
        if (!spread) return err(std::move(spread).error());
        bind_from(*globals, spread->get(),
                  {"__morvel_spread_list", "__morvel_spread_tuple", "__morvel_spread_set", "__morvel_spread_dict"});
    }

    MORVEL_TRY(bind_meta(*globals));
    // Must stay ahead of the return, whose move leaves `globals` empty.
    if (g_engine_builtins.bind_namespaces_and_import != nullptr) {
        MORVEL_TRY(g_engine_builtins.bind_namespaces_and_import(globals));
    }

    return std::make_unique<VMHost>(std::move(globals));
}

// Replaces both hooks together; passing a default EngineBuiltins removes them for hosts made
// later.
void install_engine_builtins(EngineBuiltins builtins) { g_engine_builtins = builtins; }

std::unique_ptr<VMHost> host_with_globals(GlobalsRef globals) { return std::make_unique<VMHost>(std::move(globals)); }

}  // namespace morvel::hosts
