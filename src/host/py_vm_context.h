// PyVMContext: a sealed holder of the locals, the globals and the registry handed to VM
// callbacks. Python code makes one and may replace its registry; nothing reads it back.
#pragma once

#include "python/binding.h"

namespace morvel::hosts {

struct PyVMContext {
    py::Ref locals;
    py::Ref globals;
    py::Ref registry;

    static py::PyResult<PyVMContext> create(PyObject* locals, PyObject* globals);
};

const py::ClassSpec& python_class(py::Tag<PyVMContext>);

}  // namespace morvel::hosts
