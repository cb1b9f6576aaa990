/*
 * Turns a module that has already been located into a Python object with readable attributes.
 * Source files go to the loader callback, Python code goes through importlib, and native libraries
 * go through the plugin registry. The Python routes first run the extension hook and then copy the
 * module's public attributes into a ModuleNamespace, so whatever the hook adds to the module is
 * part of the copy. ImporterState carries the callback, globals, context and registry that the
 * routes share. Failures travel as a set Python exception, except where an optional attribute or
 * directory is skipped and the error is cleared.
 */
#include "engine/loader/importers.h"

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "abi/heap_values.h"
#include "abi/host/plugin_loader.h"
#include "abi/value_ops.h"
#include "engine/loader/file_text.h"
#include "engine/toml/toml_reader.h"
#include "base/result.h"
#include "host/plugin_value_conversion.h"
#include "host/py_globals_proxy.h"
#include "host/py_native_plugin_fn.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

namespace morvel::engine::loader {
namespace fs = std::filesystem;

namespace {

// Invalid UTF-8 is replaced and not rejected, so a null result means a failure such as lack of
// memory, with the exception set.
py::Ref text_object(std::string_view text) {
    return py::Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

py::PyResult<py::Ref> import_named(const char* module) {
    py::Ref imported = py::Ref::steal(PyImport_ImportModule(module));
    if (!imported) return py::error_already_set();
    return imported;
}

py::PyResult<py::Ref> attribute(PyObject* object, const char* name) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) return py::error_already_set();
    return value;
}

py::PyResult<void> require_module(PyObject* object) {
    if (PyModule_Check(object)) return {};
    return py::raise_not_instance(object, "module");
}

// The global's Python form, or empty when the map does not hold it.
py::PyResult<py::Ref> global_object(const hosts::Globals& globals, std::string_view name) {
    // A missing global is not an error: the empty Ref returned for it sets no exception, and
    // callers test for it separately.
    std::optional<values::Value> word = globals.get(name);
    if (!word) return py::Ref();
    // Our own count: making the object may run finalisers that write the same globals.
    if (auto retained = vm::vm_value_retain(globals.registry(), *word); !retained.ok()) {
        return py::raise(PyExc_RuntimeError, vm::vm_error_display(retained.error()));
    }
    auto object = vm::value_to_python(*word);
    vm::vm_value_discard(globals.registry(), *word);
    if (!object.ok()) return py::raise(PyExc_RuntimeError, vm::vm_error_display(object.error()));
    return std::move(object).value();
}

// The dict value under `key` when it is of `type` (subclasses included), else empty.
PyObject* typed_item(PyObject* dict, const char* key, PyTypeObject* type) {
    // Accepting a null or non-dict `dict` lets lookups be chained: without a "lib" table, the
    // later lookups of "entry" and "exports" just give null. The result is borrowed, so the outer
    // dict must outlive it.
    if (dict == nullptr || !PyDict_Check(dict)) return nullptr;
    PyObject* value = PyDict_GetItemString(dict, key);  // borrowed
    if (value == nullptr || !PyObject_TypeCheck(value, type)) return nullptr;
    return value;
}

// Compares whole path components, not characters: "/pkgs/ab" is not inside "/pkgs/a", though the
// text starts the same. Equal paths count as inside. Both paths should already be canonical, since
// ".." and symbolic links are not resolved here.
bool lies_inside(const fs::path& inner, const fs::path& base) {
    auto i = inner.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++i) {
        if (i == inner.end() || *i != *b) return false;
    }
    return true;
}

}  // namespace

py::PyResult<hosts::GlobalsRef> ImporterState::globals() const {
    if (strong_globals) return strong_globals;
    // lock() gives a strong reference, so the globals stay alive for as long as the caller holds
    // the result, even if their owner lets go meanwhile.
    if (hosts::GlobalsRef held = weak_globals.lock()) return held;
    return py::raise(PyExc_RuntimeError, "import: the importing program's globals no longer exist");
}

py::PyResult<void> check_import_policy(PyObject* policy, std::string_view name) {
    if (policy == nullptr) return {};
    py::Ref text = text_object(name);
    if (!text) return py::error_already_set();
    py::Ref answer = py::Ref::steal(PyObject_CallMethod(policy, "check", "O", text.get()));
    if (!answer) return py::error_already_set();
    // The answer must be a real bool; a merely truthy value such as 1 raises an error and does not
    // count as permission. After this test the object is either True or False, so comparing
    // identity is enough.
    if (!PyBool_Check(answer.get())) return py::raise_not_instance(answer.get(), "bool");
    if (answer.get() == Py_True) return {};
    return py::raise(PyExc_RuntimeError, "module '" + std::string(name) + "' blocked by policy");
}

// Calls the callback with the path and the module name, both as str, and passes its result on
// unchanged. No type is checked here, so callers may rely only on a non-null object.
py::PyResult<py::Ref> call_mrv_loader(PyObject* callback, const fs::path& path, std::string_view name) {
    if (callback == nullptr) {
        return py::raise(PyExc_RuntimeError, "no .mrv loader available (mrv_loader callback not set)");
    }
    py::Ref path_object = text_object(path_text(path));
    py::Ref name_object = text_object(name);
    if (!path_object || !name_object) return py::error_already_set();
    py::Ref result = py::Ref::steal(PyObject_CallFunctionObjArgs(callback, path_object.get(), name_object.get(), nullptr));
    if (!result) return py::error_already_set();
    return result;
}

// Reads lib.toml, settles the entry file, checks that it lies in the package and loads it through
// the callback. The loaded module is returned as it is unless the descriptor has an
// exports.include list; then a namespace holding just the listed names is built from it.
py::PyResult<py::Ref> load_package_module(const ImporterState& state, const fs::path& directory, std::string_view name) {
    const fs::path descriptor = directory / "lib.toml";
    auto read = read_file_bytes(descriptor);
    if (!read.ok()) return py::raise(PyExc_FileNotFoundError, "cannot read " + path_text(descriptor) + ": " + read.error());
    const std::string text = std::move(read).value();
    MORVEL_TRY_ASSIGN(py::Ref table, toml::read_toml(text, "invalid lib.toml in '" + std::string(name) + "'"));
    // `lib`, and the entry, exports and include objects found through it, are borrowed from
    // `table`, which therefore has to stay in scope to the end of the function.
    PyObject* lib = typed_item(table.get(), "lib", &PyDict_Type);
    std::string entry = "main.mrv";
    // An absent entry, or one that is not a string, keeps the default "main.mrv".
    if (PyObject* given = typed_item(lib, "entry", &PyUnicode_Type)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(given, &size);
        if (utf8 == nullptr) return py::error_already_set();
        entry.assign(utf8, static_cast<std::size_t>(size));
    }
    std::error_code error;
    fs::path base = fs::canonical(directory, error);
    if (error) base = directory;
    // canonical() resolves ".." and symbolic links and fails when the file does not exist, so a
    // missing entry is reported before the containment test below.
    fs::path entry_path = fs::canonical(base / entry, error);
    if (error) {
        return py::raise(PyExc_FileNotFoundError, "package '" + std::string(name) + "': entry point '" + entry +
                                                      "' not found in " + path_text(directory));
    }
    // For a package in /pkgs/a, the entry "../b/main.mrv" resolves to /pkgs/b/main.mrv, which
    // differs from the base at the third component and is refused. An absolute entry replaces the
    // base when joined, so it has to pass this test too. The test must come before the callback
    // runs the file.
    if (!lies_inside(entry_path, base)) {
        return py::raise(PyExc_ValueError,
                         "package '" + std::string(name) + "': entry point '" + entry + "' escapes package directory");
    }
    MORVEL_TRY_ASSIGN(py::Ref module, call_mrv_loader(state.mrv_loader.get(), entry_path, name));
    PyObject* exports = typed_item(lib, "exports", &PyDict_Type);
    PyObject* include = typed_item(exports, "include", &PyList_Type);
    if (include == nullptr) return module;
    NamespaceContents contents{std::string(name), {}};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(include); ++i) {
        PyObject* item = PyList_GET_ITEM(include, i);
        // Items that are not strings, and names the module does not have, are left out without an
        // error, so a wrong name in the list shows up only when someone reads it from the
        // namespace.
        if (!PyUnicode_Check(item)) continue;
        const char* utf8 = PyUnicode_AsUTF8(item);
        if (utf8 == nullptr) {
            PyErr_Clear();
            continue;
        }
        py::Ref value = py::Ref::steal(PyObject_GetAttr(module.get(), item));
        if (!value) {
            PyErr_Clear();
            continue;
        }
        contents.attributes.insert_or_assign(utf8, std::move(value));
    }
    return make_module_namespace(std::move(contents));
}

py::PyResult<py::Ref> import_python_module(const ImporterState& state, const fs::path& path, std::string_view name) {
    MORVEL_TRY_ASSIGN(py::Ref util, import_named("importlib.util"));
    const std::string path_string = path_text(path);
    // The sys.modules key includes the path, so two files with the same module name do not replace
    // each other: "util" from /app/util.py is registered as "_morvel_local.util./app/util.py".
    py::Ref registration = text_object("_morvel_local." + std::string(name) + "." + path_string);
    py::Ref location = text_object(path_string);
    if (!registration || !location) return py::error_already_set();
    py::Ref spec = py::Ref::steal(
        PyObject_CallMethod(util.get(), "spec_from_file_location", "OO", registration.get(), location.get()));
    if (!spec) return py::error_already_set();
    // importlib answers None, without raising, when it has no loader for the file's suffix.
    if (spec.get() == Py_None) return py::raise(PyExc_FileNotFoundError, "cannot load module from '" + path_string + "'");
    py::Ref module = py::Ref::steal(PyObject_CallMethod(util.get(), "module_from_spec", "O", spec.get()));
    if (!module) return py::error_already_set();
    PyObject* modules = PySys_GetObject("modules");  // borrowed
    if (modules == nullptr) return py::raise(PyExc_RuntimeError, "lost sys.modules");
    // The module is registered before its code runs, as importlib itself does, so that code which
    // looks up its own module in sys.modules during execution finds it.
    if (PyObject_SetItem(modules, registration.get(), module.get()) < 0) return py::error_already_set();
    MORVEL_TRY_ASSIGN(py::Ref loader, attribute(spec.get(), "loader"));
    py::Ref executed = py::Ref::steal(PyObject_CallMethod(loader.get(), "exec_module", "O", module.get()));
    if (!executed) {
        // The exception is taken out of the indicator before the delete, because calling into
        // Python with one set could lose it. A failing delete, for example when the module removed
        // its own entry, is ignored so that the caller sees the original error.
        PyObject* raised = PyErr_GetRaisedException();
        if (PyObject_DelItem(modules, registration.get()) < 0) PyErr_Clear();
        PyErr_SetRaisedException(raised);
        return py::error_already_set();
    }
    // The hook runs before the attributes are collected; the other way round, names that it adds
    // to the module would be missing from the namespace.
    MORVEL_TRY(apply_extension_hook(state, module.get()));
    MORVEL_TRY(require_module(module.get()));
    MORVEL_TRY_ASSIGN(NamespaceContents contents, collect_public_attributes(module.get(), name));
    py::Ref made = make_module_namespace(std::move(contents));
    if (!made) return py::error_already_set();
    return made;
}

py::PyResult<py::Ref> import_python_by_name(const ImporterState& state, std::string_view name) {
    MORVEL_TRY_ASSIGN(py::Ref importlib, import_named("importlib"));
    py::Ref text = text_object(name);
    if (!text) return py::error_already_set();
    // import_module returns the innermost module of a dotted name, so "os.path" gives the path
    // module and not os.
    py::Ref module = py::Ref::steal(PyObject_CallMethod(importlib.get(), "import_module", "O", text.get()));
    if (!module) return py::error_already_set();
    MORVEL_TRY(apply_extension_hook(state, module.get()));
    // sys.modules may hold any object under a name, so a successful import does not prove that the
    // result is a module.
    MORVEL_TRY(require_module(module.get()));
    const std::size_t dot = name.rfind('.');
    // The namespace is named after the last part: in "os.path" the dot is at 2, giving "path". A
    // name without a dot is used whole.
    const std::string_view short_name = dot == std::string_view::npos ? name : name.substr(dot + 1);
    MORVEL_TRY_ASSIGN(NamespaceContents contents, collect_public_attributes(module.get(), short_name));
    py::Ref made = make_module_namespace(std::move(contents));
    if (!made) return py::error_already_set();
    return made;
}

// Does nothing for a module without a `__morvel_extension__` dict. Otherwise it builds a small
// context object with a globals proxy and an `_extensions` record, passes it to load_extension
// with the module, and then merges the hook's exports into the execution context's globals.
py::PyResult<void> apply_extension_hook(const ImporterState& state, PyObject* module) {
    py::Ref hook = py::Ref::steal(PyObject_GetAttrString(module, "__morvel_extension__"));
    if (!hook) {
        PyErr_Clear();
        return {};
    }
    if (!PyDict_Check(hook.get())) return {};
    MORVEL_TRY_ASSIGN(py::Ref extensions, import_named("morvel.extensions"));
    MORVEL_TRY_ASSIGN(hosts::GlobalsRef globals, state.globals());
    MORVEL_TRY_ASSIGN(py::Ref proxy, hosts::make_globals_proxy(std::move(globals)));
    MORVEL_TRY_ASSIGN(py::Ref types, import_named("types"));
    py::Ref context = py::Ref::steal(PyObject_CallMethod(types.get(), "SimpleNamespace", nullptr));
    if (!context) return py::error_already_set();
    if (PyObject_SetAttrString(context.get(), "globals", proxy.get()) < 0) return py::error_already_set();
    py::Ref known;
    // The record is shared with the execution context when it has one, so load_extension sees the
    // same object on later imports. Without it, an empty dict serves this call alone.
    if (state.context) {
        known = py::Ref::steal(PyObject_GetAttrString(state.context.get(), "_extensions"));
        if (!known) PyErr_Clear();
    }
    if (!known) {
        known = py::Ref::steal(PyDict_New());
        if (!known) return py::error_already_set();
    }
    if (PyObject_SetAttrString(context.get(), "_extensions", known.get()) < 0) return py::error_already_set();
    py::Ref done = py::Ref::steal(PyObject_CallMethod(extensions.get(), "load_extension", "OO", module, context.get()));
    if (!done) return py::error_already_set();
    if (state.context) {
        // Exports are read after load_extension has returned, so changes it makes to this same
        // dict are included, and nothing is merged if it fails. A missing or None entry means
        // there is nothing to merge.
        PyObject* exported = PyDict_GetItemString(hook.get(), "exports");  // borrowed
        if (exported != nullptr && exported != Py_None) {
            MORVEL_TRY_ASSIGN(py::Ref target, attribute(state.context.get(), "globals"));
            py::Ref updated = py::Ref::steal(PyObject_CallMethod(target.get(), "update", "O", exported));
            if (!updated) return py::error_already_set();
        }
    }
    return {};
}

py::PyResult<py::Ref> import_builtin_plugin_module(const ImporterState& state, const BuiltinPluginModule& row) {
    const std::string qualified = "morvel." + std::string(row.python_module);
    MORVEL_TRY_ASSIGN(py::Ref module, import_named(qualified.c_str()));
    // The values are set on the module itself before the copy is made, so the namespace shows
    // them. The global `_executable` appears as `executable`; a global that is absent leaves the
    // module's attribute as it was.
    if (row.copies_process_info) {
        MORVEL_TRY_ASSIGN(hosts::GlobalsRef globals, state.globals());
        MORVEL_TRY_ASSIGN(py::Ref argv, global_object(*globals, "argv"));
        if (argv && PyObject_SetAttrString(module.get(), "argv", argv.get()) < 0) return py::error_already_set();
        MORVEL_TRY_ASSIGN(py::Ref executable, global_object(*globals, "_executable"));
        if (executable && PyObject_SetAttrString(module.get(), "executable", executable.get()) < 0) {
            return py::error_already_set();
        }
    }
    MORVEL_TRY_ASSIGN(NamespaceContents contents, collect_public_attributes(module.get(), row.import_name));
    py::Ref made = make_module_namespace(std::move(contents));
    if (!made) return py::error_already_set();
    return made;
}

// Takes a snapshot: the namespace holds the objects found now, and rebinding a name in the module
// later does not change it.
py::PyResult<NamespaceContents> collect_public_attributes(PyObject* module, std::string_view name) {
    py::Ref names = py::Ref::steal(PyObject_Dir(module));
    if (!names) return py::error_already_set();
    py::Ref sequence = py::Ref::steal(PySequence_Fast(names.get(), "dir() must return a sequence"));
    if (!sequence) return py::error_already_set();
    NamespaceContents contents{std::string(name), {}};
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* entry = PySequence_Fast_GET_ITEM(sequence.get(), i);
        // A custom `__dir__` can return anything, so a name that is not a string fails the whole
        // import.
        if (!PyUnicode_Check(entry)) return py::raise_not_instance(entry, "str");
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(entry, &size);
        if (utf8 == nullptr) return py::error_already_set();
        if (size > 0 && utf8[0] == '_') continue;
        py::Ref value = py::Ref::steal(PyObject_GetAttr(module, entry));
        // Some listed attributes raise when read, such as computed ones; they are skipped so that
        // one of them does not block the import.
        if (!value) {
            PyErr_Clear();
            continue;
        }
        contents.attributes.insert_or_assign(std::string(utf8, static_cast<std::size_t>(size)), std::move(value));
    }
    return contents;
}

py::Raised missing_name_error(std::string_view spec, std::string_view name) {
    return py::raise(PyExc_AttributeError,
                     "module '" + std::string(spec) + "' has no attribute '" + std::string(name) + "'");
}

py::PyResult<py::Ref> import_module_file(const ImporterState& state, const fs::path& path, ModuleKind kind,
                                         std::string_view name) {
    switch (kind) {
        case ModuleKind::Source: return call_mrv_loader(state.mrv_loader.get(), path, name);
        case ModuleKind::PythonFile:
        // Python files and compiled extensions share one route because importlib chooses the
        // loader from the file suffix.
        case ModuleKind::NativeLibrary: return import_python_module(state, path, name);
        case ModuleKind::Package: return load_package_module(state, path, name);
    }
    return py::raise_internal_fault("unknown module kind");
}

// ---- native plugin libraries ----

namespace {

// Only letters, digits and "_", not starting with a digit: the name goes into a file name.
bool is_plugin_identifier(std::string_view name) {
    // The empty test must come first, since front() on an empty view is undefined. Refusing "/"
    // and "." keeps a name like "../x" from pointing outside the searched directory.
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    for (char c : name) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) return false;
    }
    return true;
}

std::string native_plugin_file_name(std::string_view name) { return "libmorvel_" + std::string(name) + ".so"; }

// Machine code is opened only from absolute directories: a relative entry would depend on the
// working directory of whoever runs the program.
bool usable_plugin_directory(const fs::path& directory) {
    std::error_code error;
    return directory.is_absolute() && fs::is_directory(directory, error);
}

// Builds the search order afresh on each call, so changes to the environment variable take effect
// at the next lookup.
std::vector<fs::path> native_plugin_directories() {
    std::vector<fs::path> directories;
    if (const char* listed = std::getenv("MORVEL_STDLIB_PATH"); listed != nullptr) {
        std::string_view rest(listed);
        while (true) {
            const size_t colon = rest.find(':');
            // For "/a::rel:/b" the pieces are "/a", "", "rel" and "/b"; the empty and relative
            // ones are dropped, leaving "/a" and "/b" if those directories exist. With no colon
            // left, substr takes the whole rest and the loop ends.
            const fs::path entry(std::string(rest.substr(0, colon)));
            if (!entry.empty() && usable_plugin_directory(entry)) directories.push_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // The host package's own directory; any failure to find it only adds nothing.
    if (py::Ref package = py::Ref::steal(PyImport_ImportModule("morvel"))) {
        py::Ref file = py::Ref::steal(PyObject_GetAttrString(package.get(), "__file__"));
        const char* text = file && PyUnicode_Check(file.get()) ? PyUnicode_AsUTF8(file.get()) : nullptr;
        if (text != nullptr) {
            const fs::path parent = fs::path(text).parent_path();
            if (!parent.empty() && usable_plugin_directory(parent)) directories.push_back(parent);
        }
    }
    // Clears whatever the import, the attribute read or the UTF-8 conversion left set. An
    // exception pending on entry would be lost as well, so call this with none set.
    PyErr_Clear();
    return directories;
}

}  // namespace

std::optional<fs::path> find_native_plugin_library(std::string_view name) {
    if (!is_plugin_identifier(name)) return std::nullopt;
    const std::string file_name = native_plugin_file_name(name);
    for (const fs::path& directory : native_plugin_directories()) {
        std::error_code error;
        const fs::path candidate = directory / file_name;
        // The first match wins, so a listed directory takes precedence over the package's own. A
        // file that cannot be examined counts as absent.
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

py::Raised native_plugin_not_found(std::string_view name) {
    return py::raise(PyExc_FileNotFoundError,
                     "native plugin '" + native_plugin_file_name(name) +
                         "' not found (looked in $MORVEL_STDLIB_PATH and the morvel package directory)");
}

// Opens the library in the registry and converts each exported attribute: strings with the
// function prefix become callables, other values become plain Python objects. One attribute that
// fails to convert fails the whole load.
py::PyResult<py::Ref> load_native_plugin_module(const ImporterState& state, const fs::path& library,
                                                std::string_view name) {
    morvel::abi::PluginRegistry& registry = *state.plugin_registry;
    auto loaded = morvel::abi::load_native_plugin(registry, library.string(), name);
    if (!loaded) return py::raise(PyExc_RuntimeError, loaded.error().display());
    const morvel::abi::ModuleObject module = std::move(loaded).value();
    // A module without registered object operations is allowed; its functions then get a
    // default-constructed PluginObjectOps.
    morvel::abi::PluginObjectOps ops = morvel::abi::plugin_find_module(registry, name).value_or(morvel::abi::PluginObjectOps{});

    NamespaceContents contents{std::string(name), {}};
    for (const auto& [attribute, word] : module.attributes.entries()) {
        const morvel::abi::StrPayload* text = morvel::abi::vm_str(word);
        py::Ref object;
        // Functions arrive as marked strings, and the full text, prefix included, is the key under
        // which the registry holds the call pointer.
        if (text != nullptr && text->length >= 10 && text->text().starts_with(morvel::abi::kPluginFunctionPrefix)) {
            auto call_function = morvel::abi::plugin_find_attr(registry, text->text());
            if (!call_function) {
                return py::raise(PyExc_RuntimeError, "plugin '" + std::string(name) + "': missing call pointer for '" +
                                                         std::string(text->text()) + "'");
            }
            MORVEL_TRY_ASSIGN(object, hosts::make_native_plugin_fn(text->text(), *call_function, ops));
        } else {
            // The table keeps its word; the conversion consumes one of its own.
            morvel::abi::vm_value_clone(word);
            MORVEL_TRY_ASSIGN(object, hosts::morvel_vm_value_to_py(word));
        }
        contents.attributes.insert_or_assign(attribute, std::move(object));
    }
    py::Ref made = make_module_namespace(std::move(contents));
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace morvel::engine::loader
