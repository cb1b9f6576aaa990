// The Python class ImportLoader of morvel._zolt and the set-up's way to make one.
#include "engine/loader/py_import_loader.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/loader/module_search.h"
#include "base/result.h"
#include "host/py_globals_proxy.h"
#include "python/binding.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"

namespace morvel::engine::loader {
namespace {
namespace fs = std::filesystem;

// Null and None both give an empty Ref, so an argument left out and an explicit None look the same
// to the importer's state.
py::Ref optional_object(PyObject* object) {
    return object == nullptr || object == Py_None ? py::Ref() : py::Ref::borrow(object);
}

// The interpreter's own suffix for extension modules, the first its import system tries. Taken
// from the built-in _imp module, where importlib.machinery's EXTENSION_SUFFIXES come from, rather
// than from sysconfig or importlib.machinery, whose imports cost every run memory.
py::PyResult<std::string> find_extension_suffix() {
    py::Ref imp = py::Ref::steal(PyImport_ImportModule("_imp"));
    if (!imp) return py::error_already_set();
    py::Ref suffixes = py::Ref::steal(PyObject_CallMethod(imp.get(), "extension_suffixes", nullptr));
    if (!suffixes) return py::error_already_set();
    // An empty list, or a value of an unexpected type here or below, falls back to ".so"; only a
    // failing Python call makes the loader's creation fail.
    if (!PyList_Check(suffixes.get()) || PyList_GET_SIZE(suffixes.get()) == 0) return std::string(".so");
    PyObject* first = PyList_GET_ITEM(suffixes.get(), 0);
    if (!PyUnicode_Check(first)) return std::string(".so");
    // The buffer belongs to the str object, which the list keeps alive, so it is copied into the
    // result before suffixes is released.
    const char* utf8 = PyUnicode_AsUTF8(first);
    if (utf8 == nullptr) return py::error_already_set();
    return std::string(utf8);
}

py::PyResult<ImportLoader> make_loader(hosts::GlobalsRef globals, bool hold_weakly, PyObject* policy,
                                       PyObject* mrv_loader, PyObject* context, bool verbose) {
    MORVEL_TRY_ASSIGN(std::string suffix, find_extension_suffix());
    ImporterState state{{}, globals, optional_object(policy), optional_object(mrv_loader), optional_object(context)};
    // The move has to come after the state was built from the same globals. Loaders made by
    // Python's constructor take this branch, while new_import_loader asks for weak holding and
    // leaves strong_globals unset.
    if (!hold_weakly) state.strong_globals = std::move(globals);
    return ImportLoader(std::move(state), std::move(suffix), verbose);
}

py::PyResult<ImportLoader> create(PyObject* globals_proxy, PyObject* policy, PyObject* mrv_loader,
                                  std::optional<bool> verbose, PyObject* context) {
    auto globals = hosts::globals_of_proxy(globals_proxy);
    if (!globals.ok()) {
        py::name_argument_error("globals_proxy");
        return py::error_already_set();
    }
    return make_loader(std::move(globals).value(), false, policy, mrv_loader, context, verbose.value_or(false));
}

// The directory of the importer's META.file; absent on any failure along the way.
std::optional<std::string> caller_dir_from_meta(const hosts::Globals& globals) {
    std::optional<values::Value> word = globals.get("META");
    if (!word) return std::nullopt;
    if (!vm::vm_value_retain(globals.registry(), *word).ok()) return std::nullopt;
    auto meta = vm::value_to_python(*word);
    // Pairs with the retain above. It stands before the test of the result so that a failed
    // conversion gives the reference back too.
    vm::vm_value_discard(globals.registry(), *word);
    if (!meta.ok()) return std::nullopt;
    py::Ref file = py::Ref::steal(PyObject_GetAttrString(meta.value().get(), "file"));
    if (!file || !PyUnicode_Check(file.get())) {
        // A missing attribute leaves an exception pending, and it must go because the import
        // carries on without a caller directory. When file exists but is no str there is nothing
        // to clear, which does no harm.
        PyErr_Clear();
        return std::nullopt;
    }
    const char* utf8 = PyUnicode_AsUTF8(file.get());
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    const fs::path path(utf8);
    if (!path.has_relative_path()) return std::nullopt;  // "/" and "" have no parent
    // "/p/main.mrv" gives "/p". A bare "main.mrv" gives an empty string that still counts as
    // present, and a relative import then joins names to it unchanged, so they are read against
    // the process's current directory.
    return path.parent_path().string();
}

// Each step runs only if the one before gave an object, so the first failure falls through to the
// single test at the end. The exception is dropped and module_search_path then asks the filesystem
// library for the directory instead.
std::optional<std::string> current_directory() {
    py::Ref pathlib = py::Ref::steal(PyImport_ImportModule("pathlib"));
    py::Ref cls = pathlib ? py::Ref::steal(PyObject_GetAttrString(pathlib.get(), "Path")) : py::Ref();
    py::Ref cwd = cls ? py::Ref::steal(PyObject_CallMethod(cls.get(), "cwd", nullptr)) : py::Ref();
    py::Ref text = cwd ? py::Ref::steal(PyObject_Str(cwd.get())) : py::Ref();
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(utf8);
}

// The canonical path lets specs that reach one file through different links or directories share
// one cache entry, so the file is loaded once.
std::string cache_key_of(const fs::path& found) {
    std::error_code error;
    fs::path canonical = fs::canonical(found, error);
    return path_text(error ? found : canonical);
}

// The cached object under `key`, or what `load` gives, cached under `key` on success.
template <class Load>
py::PyResult<py::Ref> cached(ImportLoader& loader, const std::string& key, Load load) {
    auto hit = loader.cache().find(key);
    if (hit != loader.cache().end()) return hit->second.clone();
    // A failed load returns here and leaves nothing in the cache, so the next import tries again.
    // No iterator is held across load, which can run a whole module and may itself change the
    // cache.
    MORVEL_TRY_ASSIGN(py::Ref module, load());
    loader.cache().insert_or_assign(key, module.clone());
    return module;
}

// The spec must have passed resolve_import_spec, since front() needs a non-empty text. The sources
// are tried in a fixed order: Python by name if "py" was asked for, then files and packages, then
// plugins, and last Python's own import. Modules from files are cached by path, plugins under
// "zolt::" and Python modules under the bare spec, so the three kinds do not replace each other.
py::PyResult<py::Ref> find_module(ImportLoader& loader, const std::string& spec,
                                  const std::optional<std::string>& protocol_text,
                                  const std::optional<std::string>& caller_dir) {
    const ImporterState& state = loader.state();
    std::optional<std::string_view> protocol;
    if (protocol_text) protocol = *protocol_text;
    if (spec.front() == '.') {
        if (!caller_dir) {
            return py::raise(PyExc_RuntimeError,
                             "relative import '" + spec +
                                 "' requires source file context\n  relative imports are not available in REPL or -c mode");
        }
        // The policy and the loaded module get the name without its dots: "..pkg.util" is checked
        // as "pkg.util".
        const std::string name(strip_leading_dots(spec).second);
        MORVEL_TRY(check_import_policy(state.policy.get(), name));
        auto found = resolve_relative_import(spec, *caller_dir, protocol, loader.extension_suffix());
        if (!found.ok()) return py::raise(PyExc_FileNotFoundError, found.error());
        const ResolvedModule module = std::move(found).value();
        // The lambda captures locals by reference, which works because cached calls it before
        // returning.
        return cached(loader, cache_key_of(module.path),
                      [&] { return import_module_file(state, module.path, module.kind, name); });
    }
    // The bare name of a plugin may hold a Python module: import("sys", protocol="py") stores
    // Python's sys under "sys". A later plain import("sys") must still reach the plugin, so these
    // names skip the early lookup.
    const bool plugin_name = spec == "http" || spec == "sys" || spec == "io";
    if (!protocol && !plugin_name) {
        auto hit = loader.cache().find(spec);
        if (hit != loader.cache().end()) return hit->second.clone();
    }
    MORVEL_TRY(check_import_policy(state.policy.get(), spec));
    if (protocol == std::string_view("py")) {
        auto by_name = import_python_by_name(state, spec);
        if (by_name.ok()) {
            loader.cache().insert_or_assign(spec, by_name.value().clone());
            return std::move(by_name).value();
        }
        // Only a module that was not found moves on to the file search. Other errors, such as one
        // raised while the module runs, are reported as they are.
        if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return py::error_already_set();
        // The search below makes further Python calls, which must not start with an exception
        // pending.
        PyErr_Clear();
    }
    const std::optional<std::string> here = current_directory();
    if (auto found = resolve_module_path(spec, caller_dir, protocol, loader.extension_suffix(), here)) {
        return cached(loader, cache_key_of(found->path),
                      [&] { return import_module_file(state, found->path, found->kind, spec); });
    }
    const bool plugin_protocol = !protocol || protocol == std::string_view("zolt");
    if (plugin_protocol) {
        if (auto row = lookup_builtin_plugin_module(spec)) {
            // A colon is not allowed in an accepted spec, so "zolt::sys" can never be mistaken for
            // a module name.
            return cached(loader, "zolt::" + spec, [&] { return import_builtin_plugin_module(state, *row); });
        }
        const std::string plugin_key = "zolt::" + spec;
        // Looked up here as well as in cached, so that a repeated import does not search for the
        // library again.
        if (auto hit = loader.cache().find(plugin_key); hit != loader.cache().end()) return hit->second.clone();
        if (auto library = find_native_plugin_library(spec)) {
            return cached(loader, plugin_key, [&] { return load_native_plugin_module(state, *library, spec); });
        }
        // Other names without a library go on to Python's import; http has nowhere else to come from.
        if (spec == "http") return native_plugin_not_found(spec);
    }
    // A search for "mrv" ends here and never falls back to Python.
    if (protocol == std::string_view("mrv")) {
        return py::raise(PyExc_FileNotFoundError, "Morvel module not found: '" + spec + "'");
    }
    // Reached without a protocol, with "zolt" when no library was found, and with "py" after the
    // first attempt failed. In that last case the import is tried again, so a name that is still
    // missing raises Python's own error.
    return cached(loader, spec, [&] { return import_python_by_name(state, spec); });
}

// One requested name: the attribute read from the module and the global it is bound to.
struct Selection {
    std::string name;
    std::string alias;
};

py::PyResult<std::vector<Selection>> read_selections(PyObject* names) {
    std::vector<Selection> selections;
    const Py_ssize_t count = PyTuple_GET_SIZE(names);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(names, i);
        if (!PyUnicode_Check(item)) return py::raise_not_instance(item, "str");
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
        if (utf8 == nullptr) return py::error_already_set();
        const std::string text(utf8, static_cast<std::size_t>(size));
        if (text.empty()) return py::raise(PyExc_ValueError, "import name cannot be empty");
        const std::size_t colon = text.find(':');
        // Splits at the first colon: "sqrt:root" reads sqrt and binds root, "a:b:c" reads a and
        // binds "b:c". Without a colon the first substr takes the whole text, and name and alias
        // are equal.
        Selection selection{text.substr(0, colon), colon == std::string::npos ? text : text.substr(colon + 1)};
        if (selection.name.empty()) return py::raise(PyExc_ValueError, "empty name in import spec '" + text + "'");
        if (selection.alias.empty()) return py::raise(PyExc_ValueError, "empty alias in import spec '" + text + "'");
        selections.push_back(std::move(selection));
    }
    return selections;
}

py::PyResult<void> bind_global(hosts::Globals& globals, const std::string& name, PyObject* value) {
    auto word = vm::value_from_python(value);
    if (!word.ok()) return py::raise(PyExc_ValueError, vm::vm_error_display(word.error()));
    auto stored = globals.set_owned_from_outside(name, *word);
    if (!stored.ok()) return py::raise(PyExc_ValueError, vm::vm_error_display(stored.error()));
    return {};
}

py::PyResult<void> bind_selected(hosts::Globals& globals, const std::string& spec, PyObject* module, PyObject* names) {
    MORVEL_TRY_ASSIGN(std::vector<Selection> selections, read_selections(names));
    // Every name is read before any is bound: a missing one binds nothing.
    std::vector<py::Ref> values;
    values.reserve(selections.size());
    for (const Selection& selection : selections) {
        py::Ref value = py::Ref::steal(PyObject_GetAttrString(module, selection.name.c_str()));
        // Whatever made the attribute read fail, the script sees the missing-name error instead of
        // the original exception.
        if (!value) {
            PyErr_Clear();
            return missing_name_error(spec, selection.name);
        }
        values.push_back(std::move(value));
    }
    // Every selection added exactly one value above, so the indexes match. Nothing is undone if a
    // binding fails: aliases already bound stay bound.
    for (std::size_t i = 0; i < selections.size(); ++i) {
        MORVEL_TRY(bind_global(globals, selections[i].alias, values[i].get()));
    }
    return {};
}

// Binds what it can: an attribute that cannot be read, converted or stored is passed over without
// an error, where bind_selected would report it.
py::PyResult<void> bind_wild(hosts::Globals& globals, PyObject* module) {
    py::Ref names = py::Ref::steal(PyObject_Dir(module));
    if (!names) return py::error_already_set();
    py::Ref sequence = py::Ref::steal(PySequence_Fast(names.get(), "dir() must return a sequence"));
    if (!sequence) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        PyObject* entry = PySequence_Fast_GET_ITEM(sequence.get(), i);
        if (!PyUnicode_Check(entry)) return py::raise_not_instance(entry, "str");
        const char* utf8 = PyUnicode_AsUTF8(entry);
        if (utf8 == nullptr) return py::error_already_set();
        const std::string name(utf8);
        // META is skipped because caller_dir_from_meta reads the importer's own file from it.
        // Overwriting it would make later imports start from the imported module's directory.
        if (name.empty() || name.front() == '_' || name == "META") continue;
        py::Ref value = py::Ref::steal(PyObject_GetAttr(module, entry));
        if (!value) {
            PyErr_Clear();
            continue;
        }
        auto word = vm::value_from_python(value.get());
        if (!word.ok()) continue;
        (void)globals.set_owned_from_outside(name, *word);
    }
    return {};
}

// The arguments are checked before the globals are fetched or a module is looked up, so a refused
// call loads and binds nothing.
py::PyResult<py::Ref> import_call(ImportLoader& loader, const std::string& spec, py::VarArgs names,
                                  std::optional<bool> wild, std::optional<std::string> protocol,
                                  std::optional<std::string> caller_dir) {
    // Only the verdict is used, as an accepted spec comes back unchanged.
    auto checked = resolve_import_spec(spec);
    if (!checked.ok()) return py::raise(PyExc_RuntimeError, checked.error());
    if (protocol && *protocol != "mrv" && *protocol != "py" && *protocol != "zolt") {
        return py::raise(PyExc_RuntimeError, "unknown protocol '" + *protocol + "' -- valid protocols: py, zolt, mrv");
    }
    const bool selective = names.tuple != nullptr && PyTuple_GET_SIZE(names.tuple) > 0;
    if (wild.value_or(false) && selective) {
        return py::raise(PyExc_TypeError, "cannot combine selective names with wild=True");
    }
    // held keeps the globals alive for the whole call, including the module's load, and the
    // reference below is valid only as long as it is.
    MORVEL_TRY_ASSIGN(hosts::GlobalsRef held, loader.state().globals());
    hosts::Globals& globals = *held;
    // A directory passed by the script wins over the one from META.
    if (!caller_dir) caller_dir = caller_dir_from_meta(globals);
    MORVEL_TRY_ASSIGN(py::Ref module, find_module(loader, spec, protocol, caller_dir));
    // Names and wild bind into the importer's globals and give None; only the plain form returns
    // the module.
    if (selective) {
        MORVEL_TRY(bind_selected(globals, spec, module.get(), names.tuple));
        return py::Ref::none();
    }
    if (wild.value_or(false)) {
        MORVEL_TRY(bind_wild(globals, module.get()));
        return py::Ref::none();
    }
    return module;
}

py::PyResult<py::Ref> call(ImportLoader& loader, std::string spec, py::VarArgs names, std::optional<bool> wild,
                           std::optional<std::string> protocol, std::optional<std::string> caller_dir) {
    // Loading a source module runs a whole program on a pipeline of its own, which leaves its
    // tables current on this thread; the importing program must find its own again, or its
    // function words would be read against the module's function table.
    const values::VmThreadContext importer = values::vm_thread_context();
    // The result is kept rather than returned at once, so the importer's context is restored after
    // a failed import too.
    auto result = import_call(loader, spec, names, wild, std::move(protocol), std::move(caller_dir));
    values::vm_context_restore(importer);
    return result;
}

py::PyResult<py::Ref> reduce(const ImportLoader&) {
    // Pickling or copying a loader gives None: the pair holds None's type and an empty argument
    // tuple, and calling that type returns None.
    return py::Ref::steal(Py_BuildValue("(O())", reinterpret_cast<PyObject*>(Py_TYPE(Py_None))));
}

}  // namespace

py::PyResult<py::Ref> new_import_loader(hosts::GlobalsRef globals, PyObject* policy, PyObject* mrv_loader) {
    // Unlike create, this asks for weak holding and passes neither a context nor the verbose flag.
    MORVEL_TRY_ASSIGN(ImportLoader loader, make_loader(std::move(globals), true, policy, mrv_loader, nullptr, false));
    py::Ref made = py::make_instance<ImportLoader>(std::move(loader));
    if (!made) return py::error_already_set();
    return made;
}

const py::ClassSpec& python_class(py::Tag<ImportLoader>) {
    // The tables and the spec are static because the function returns a reference that must
    // outlive the call.
    static constexpr py::Method methods[] = {
        py::method<&reduce>("__reduce__", "__reduce__($self)\n--\n\n"),
    };
    // The signature only shows the defaults; import_call applies wild=False itself through
    // value_or.
    static const py::Slot slots[] = {
        py::slot_call<&call>("__call__($self, spec, *names, wild=False, protocol=None, caller_dir=None)"),
    };
    static const py::ClassSpec spec{
        .name = "ImportLoader",
        .module = "morvel._zolt",
        .doc = "ImportLoader(globals_proxy, policy=None, mrv_loader=None, verbose=False, context=None)\n--\n\n"
               "Module loader installed as the `import` builtin; takes the place of the host package's "
               "_ImportWrapper together with its ModuleLoader.",
        .constructor = py::constructor<&create>(),
        .methods = methods,
        .slots = slots,
        .unsendable = "_zolt::loader::ImportLoader",
    };
    return spec;
}

}  // namespace morvel::engine::loader
