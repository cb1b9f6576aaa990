// The importers: one per kind of module the loader can find (source files through the
// mrv_loader callback, packages with "lib.toml", Python files and compiled extensions, Python
// modules by name, the host package's io and sys modules, native plugin libraries), the policy gate run before any
// import, the `__morvel_extension__` hook and the snapshot of a module's public attributes.
// All run with the GIL held and report failure as a set Python exception.
#pragma once

#include <Python.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "abi/host/plugin_registry.h"
#include "engine/loader/module_namespace.h"
#include "engine/loader/module_search.h"
#include "host/globals.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::engine::loader {

// What the importers read of their loader.
struct ImporterState {
    // The importer's globals. A host's own import builtin lives inside those globals, so it
    // holds them weakly (a strong hold would keep both alive forever); a loader made from Python
    // holds them strongly.
    hosts::GlobalsRef strong_globals;
    std::weak_ptr<hosts::Globals> weak_globals;
    py::Ref policy;      // null: every name is allowed
    py::Ref mrv_loader;  // null: source modules cannot be loaded
    py::Ref context;     // the host package's execution context, or null
    // The native plugins this loader opened; functions and objects made from them hold their
    // own library references, so they outlive it safely.
    std::shared_ptr<morvel::abi::PluginRegistry> plugin_registry = std::make_shared<morvel::abi::PluginRegistry>();

    // The globals, or RuntimeError once the program that owned them is gone.
    py::PyResult<hosts::GlobalsRef> globals() const;
};

py::PyResult<void> check_import_policy(PyObject* policy, std::string_view name);

py::PyResult<py::Ref> import_module_file(const ImporterState& state, const std::filesystem::path& path,
                                         ModuleKind kind, std::string_view name);

py::PyResult<py::Ref> call_mrv_loader(PyObject* callback, const std::filesystem::path& path, std::string_view name);

py::PyResult<py::Ref> load_package_module(const ImporterState& state, const std::filesystem::path& directory,
                                          std::string_view name);

py::PyResult<py::Ref> import_python_module(const ImporterState& state, const std::filesystem::path& path,
                                           std::string_view name);

py::PyResult<py::Ref> import_python_by_name(const ImporterState& state, std::string_view name);

py::PyResult<void> apply_extension_hook(const ImporterState& state, PyObject* module);

py::PyResult<py::Ref> import_builtin_plugin_module(const ImporterState& state, const BuiltinPluginModule& row);

// The file "libmorvel_" + name + ".so" in the first directory that has it: the absolute, existing
// directories of MORVEL_STDLIB_PATH in order, then the host package's directory. None when the
// name is not an identifier (it becomes part of a file name) or no directory has the file.
std::optional<std::filesystem::path> find_native_plugin_library(std::string_view name);

// Loads the library through the loader's plugin registry: a namespace whose functions are
// NativePluginFn objects and whose other attributes are converted values.
py::PyResult<py::Ref> load_native_plugin_module(const ImporterState& state, const std::filesystem::path& library,
                                                std::string_view name);

// Sets FileNotFoundError "native plugin '{file name}' not found (...)".
py::Raised native_plugin_not_found(std::string_view name);

py::PyResult<NamespaceContents> collect_public_attributes(PyObject* module, std::string_view name);

// Sets AttributeError "module '{spec}' has no attribute '{name}'".
py::Raised missing_name_error(std::string_view spec, std::string_view name);

}  // namespace morvel::engine::loader
