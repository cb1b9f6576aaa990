// The debugger's registrar of the core module: DebugSession, DebugCallback, run_debugger.
#pragma once

#include <Python.h>

namespace morvel::debug {

int add_debug_classes(PyObject* module);

}  // namespace morvel::debug
