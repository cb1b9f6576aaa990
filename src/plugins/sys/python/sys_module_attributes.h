// The morvel_sys module's attributes: the process's arguments, environment, executable,
// version, platform and CPU count, and exit.
#pragma once

#include <Python.h>

namespace morvel::plugins::sys {

// Adds every attribute after PROTOCOL, in their fixed order. Returns 0 or -1 with an exception.
int add_sys_attributes(PyObject* module);

}  // namespace morvel::plugins::sys
