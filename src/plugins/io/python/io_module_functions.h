// The morvel_io module's Python functions: print, write, writeln, eprint, input and open, each
// delegating to the sys streams and builtins.open looked up afresh on every call, so a host's
// redirection of those is honoured.
#pragma once

#include <Python.h>

namespace morvel::plugins::io {

// Adds the six functions to `module` in their fixed order. Returns 0 or -1 with an exception.
int add_io_functions(PyObject* module);

}  // namespace morvel::plugins::io
