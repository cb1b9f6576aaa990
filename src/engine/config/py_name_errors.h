// The module function that picks the name out of a name error's message, for the host's
// command line and the shell.
#pragma once

#include <Python.h>

namespace morvel::engine {

int register_name_error_functions(PyObject* module);

}  // namespace morvel::engine
