// Adding the pragma classes and the directive list to the engine module.
#pragma once

#include <Python.h>

namespace morvel::engine::pragma {

// PragmaType, Pragma and PragmaContext, in this order.
int register_pragma_classes(PyObject* module);

// The module function pragma_directives().
int add_pragma_directives_function(PyObject* module);

}  // namespace morvel::engine::pragma
