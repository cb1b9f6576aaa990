// The module-level names a compiled function reads, with their values now, for a pickle of it
// that is loaded where the program's globals do not exist (a worker process). Names are found
// in the function's code and, transitively, in the code of the functions it holds as constants
// and of the module functions it reads; a module function travels as its code and closure, so
// that functions that call each other find each other again after loading. Builtins, names
// its closure binds, and values that do not pickle are left out (the loaded function resolves
// them as any function made there would).
#pragma once

#include "host/globals.h"
#include "host/vm_function.h"
#include "python/errors.h"
#include "python/ref.h"

#include <string>
#include <vector>

namespace morvel::hosts {

struct ModuleNames {
    py::Ref values;     // dict: name -> value, for the names bound to anything but a function
    py::Ref functions;  // dict: name -> (code, closure scope) of the module functions reached
    bool empty() const;
};

// Every name the code reads, its nested code's too (transitively), in first-seen order.
std::vector<std::string> names_read_by_code(const compiler::CodeRef& code);

// Runs with the function's own table as this thread's (its function words name entries there).
py::PyResult<ModuleNames> module_names_read(const VMFunction& function, const Globals& globals);

// Binds the names of a pickle's state into the loaded function's closure: every module function
// of `functions` becomes a function of its own, and each of them and `function` sees all of them
// and the values in `values`.
py::PyResult<void> bind_module_names(const VMFunction& function, PyObject* values, PyObject* functions);

}  // namespace morvel::hosts
