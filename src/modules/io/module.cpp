// The morvel_io extension module: console and file I/O for programs of the language.
#include <Python.h>

#include "modules/common/protocol.h"
#include "python/module.h"

namespace {

constexpr const char* kIoVersion = "0.1.0";

int io_exec(PyObject* module) {
    if (!morvel::py::check_is_module(module)) return -1;
    if (morvel::py::module_add(module, "PROTOCOL", PyUnicode_FromString(morvel::plugins::kProtocolTag)) < 0) return -1;
    if (morvel::py::module_add(module, "VERSION", PyUnicode_FromString(kIoVersion)) < 0) return -1;
    return 0;
}

morvel::py::ModuleShell io_module{"morvel_io", "", io_exec};

}  // namespace

PyMODINIT_FUNC PyInit_morvel_io() { return io_module.init(); }
