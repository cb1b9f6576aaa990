// The morvel_sys extension module: process information and exit for programs of the language.
#include <Python.h>

#include "modules/common/protocol.h"
#include "python/module.h"

namespace {

int sys_exec(PyObject* module) {
    if (!morvel::py::check_is_module(module)) return -1;
    if (morvel::py::module_add(module, "PROTOCOL", PyUnicode_FromString(morvel::plugins::kProtocolTag)) < 0) return -1;
    return 0;
}

morvel::py::ModuleShell sys_module{"morvel_sys", "", sys_exec};

}  // namespace

PyMODINIT_FUNC PyInit_morvel_sys() { return sys_module.init(); }
