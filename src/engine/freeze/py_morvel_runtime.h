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
    // `pragma_context`: None or left out. A pragma context object is refused with the argument
    // error until the engine's pragma context class exists, so the defaults below apply.
    static py::PyResult<MorvelRuntime> create(PyObject* pragma_context);

    // Without an attached pragma context: jit, tco and cache on, debug off, optimize level 3.
    bool jit() const { return true; }
    bool tco() const { return true; }
    bool cache() const { return true; }
    bool debug() const { return false; }
    int64_t optimize() const { return 3; }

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
    py::Ref context_;  // empty until _set_context; may then hold None
};

const py::ClassSpec& python_class(py::Tag<MorvelRuntime>);

}  // namespace morvel::engine
