// The _repl extension module: the language's interactive terminal shell.
#include <Python.h>

#include "python/module.h"

namespace {

int repl_exec(PyObject* module) {
    if (!morvel::py::check_is_module(module)) return -1;
    return 0;
}

morvel::py::ModuleShell repl_module{"_repl", "", repl_exec};

}  // namespace

PyMODINIT_FUNC PyInit__repl() { return repl_module.init(); }
