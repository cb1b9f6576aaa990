// The Python class MorvelRuntime: the object a host installs as the builtin `morvel`. It
// reports the run's pragma state, the modules loaded so far, the engine's version and the
// extensions of the execution context.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "python/binding.h"

namespace morvel::engine {

class MorvelRuntime {
public:
    // `pragma_context`: None, left out, or a PragmaContext whose settings the getters report.
    static py::PyResult<MorvelRuntime> create(PyObject* pragma_context);

    // The attached pragma context's settings, read at each call. Without one: jit, tco and
    // cache on, debug off, optimize level 3 (the runtime object's own defaults).
    py::PyResult<bool> jit() const;
    py::PyResult<bool> tco() const;
    py::PyResult<bool> cache() const;
    py::PyResult<bool> debug() const;
    py::PyResult<int64_t> optimize() const;

    const std::vector<std::string>& modules() const { return modules_; }
    std::string_view version() const;
    // to_dict() of each value of the context's _extensions, in its order.
    py::PyResult<py::Ref> extensions() const;

    py::PyResult<void> set_pragma_context(PyObject* pc);
    void set_context(py::Ref ctx);
    void add_module(std::string name);

    std::string_view repr() const { return "<MorvelRuntime>"; }

    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    MorvelRuntime() = default;

    std::vector<std::string> modules_;
    py::Ref pragma_context_;  // a PragmaContext, or empty; once attached it is never detached
    py::Ref context_;  // empty until _set_context; may then hold None
};

const py::ClassSpec& python_class(py::Tag<MorvelRuntime>);

}  // namespace morvel::engine
