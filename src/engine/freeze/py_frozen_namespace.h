// The Python class FrozenNamespace: an immutable, named table of constants read as attributes
// (RUNTIME, ND), and the module functions build_runtime and build_nd that make fresh ones.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/freeze/namespace_data.h"
#include "python/binding.h"

namespace morvel::engine {

class FrozenNamespace {
public:
    explicit FrozenNamespace(NamespaceData data) : data_(std::move(data)) {}

    const std::string& name() const { return data_.name; }
    // The entry's object (borrowed), or null.
    PyObject* find(std::string_view key) const;
    // The keys in ascending byte order.
    std::vector<std::string> dir() const;
    // "NAME(NAME.a, NAME.b)", keys in ascending byte order; values are not shown.
    std::string repr() const;

private:
    NamespaceData data_;
};

const py::ClassSpec& python_class(py::Tag<FrozenNamespace>);

// A new FrozenNamespace object owning `data` (also for the globals RUNTIME and ND of a host).
py::PyResult<py::Ref> make_frozen_namespace(NamespaceData data);

py::PyResult<FrozenNamespace> build_runtime();
py::PyResult<FrozenNamespace> build_nd();

// Registration steps adding build_nd and build_runtime (0, or -1 with an exception set).
int add_build_nd_function(PyObject* module);
int add_build_runtime_function(PyObject* module);

}  // namespace morvel::engine
