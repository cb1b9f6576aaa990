// ImportLoader: the `import` builtin of scripts. A call checks the spec and the policy, finds
// the module, imports it by kind, keeps the result in this loader's cache (so a module is loaded
// once per loader) and returns it or binds the selected names into the importer's globals.
// Bound to the thread that made it; a call holds the object exclusively, so a module that
// reaches the same loader while it is being imported fails with "Already borrowed".
#pragma once

#include <Python.h>

#include <string>
#include <unordered_map>

#include "engine/loader/importers.h"
#include "host/globals.h"
#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::engine::loader {

class ImportLoader {
public:
    ImportLoader(ImporterState state, std::string extension_suffix, bool verbose)
        : state_(std::move(state)), extension_suffix_(std::move(extension_suffix)), verbose_(verbose) {}

    ImporterState& state() { return state_; }
    const std::string& extension_suffix() const { return extension_suffix_; }
    std::unordered_map<std::string, py::Ref>& cache() { return cache_; }

private:
    ImporterState state_;
    std::string extension_suffix_;
    std::unordered_map<std::string, py::Ref> cache_;
    bool verbose_;  // accepted and kept; nothing reads it
};

// The loader the standalone host binds as `import`, over the host's own globals, which it holds
// weakly: it is itself stored in them.
py::PyResult<py::Ref> new_import_loader(hosts::GlobalsRef globals, PyObject* policy, PyObject* mrv_loader);

const py::ClassSpec& python_class(py::Tag<ImportLoader>);

}  // namespace morvel::engine::loader
