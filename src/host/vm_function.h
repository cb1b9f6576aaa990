// VMFunction: the Python face of a compiled function of the language. Function words leave the
// VM as VMFunction objects and come back as the same words while their VM runs; calling one from
// Python runs its code on a VM of its own that shares the function table and the struct
// registry of the program running on this thread, if any, so function words and struct
// instances keep their meaning across the callback.
#pragma once

#include "bytecode/code_object.h"
#include "python/binding.h"
#include "runtime/closure_scope.h"
#include "runtime/function_table.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvel::hosts {

struct VMFunction {
    std::string name;
    std::optional<uint32_t> func_index;  // the function-table entry it was made from
    // The table that index belongs to: the index means nothing in any other table.
    std::weak_ptr<values::FunctionTable> table;
    py::Ref code_object;                 // the Python form of the code
    compiler::CodeRef code;
    vm::ClosureRef closure;
    py::Ref py_closure;  // the closure_scope given to the constructor, as given
    py::Ref context;

    static py::PyResult<VMFunction> create(PyObject* code, PyObject* closure_scope, PyObject* context);
};

const py::ClassSpec& python_class(py::Tag<VMFunction>);

// Lets function words cross into Python as VMFunction objects and back; the engine module
// calls it at start, before anything converts words.
void install_vm_function_forms();

}  // namespace morvel::hosts
