/*
 * Adds the debugger's two classes and then its function to a Python module, giving up at the first
 * step that fails.
 */
#include "debug/python/debug_registration.h"

#include "debug/python/py_debug_callback.h"
#include "debug/python/py_debug_session.h"
#include "debug/python/run_debugger.h"
#include "python/registration.h"

namespace morvel::debug {

int add_debug_classes(PyObject* module) {
    // Each helper signals failure with a negative number, which is passed up as -1; what was added
    // before the failing step is not taken off the module again.
    if (py::module_add_type<DebugSession>(module) < 0) return -1;
    if (py::module_add_type<DebugCallback>(module) < 0) return -1;
    static constexpr py::Function functions[] = {
        py::function<&run_debugger>(
            "run_debugger",
            "run_debugger(source, breakpoints, verbose=False, no_color=False, morvel_instance=None, filename=None)"
            "\n--\n\n"
            "Launch an interactive debug session natively from the engine.\n\n"
            "This replaces ConsoleDebugger.run() entirely:\n"
            "- creates the channels and the DebugCallback internally\n"
            "- releases the GIL for the console loop\n"
            "- reacquires the GIL only for expression evaluation"),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::debug
