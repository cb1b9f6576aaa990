// Module shells: multi-phase initialisation with an exec slot, no per-module state, no method
// table, and the slot that declares the module safe without the GIL. Names added through
// module_add also go to the module's __all__, in the order they are added.
#pragma once

#include <Python.h>

namespace morvel::py {

using ExecFn = int (*)(PyObject* module);

// A module definition that lives for the whole process (Python keeps pointers into it).
struct ModuleShell {
    PyModuleDef_Slot slots[3];
    PyModuleDef def;

    ModuleShell(const char* name, const char* doc, ExecFn exec)
        : slots{{Py_mod_exec, reinterpret_cast<void*>(exec)},
                {Py_mod_gil, Py_MOD_GIL_NOT_USED},
                {0, nullptr}},
          def{PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, slots, nullptr, nullptr, nullptr} {}

    PyObject* init() { return PyModuleDef_Init(&def); }
};

// Fails with TypeError (and returns false) unless `object` is a module.
bool check_is_module(PyObject* object);

// Sets module.name = value and appends name to __all__ (created when missing). Steals `value`
// (also on failure). Returns 0 or -1 with an exception set.
int module_add(PyObject* module, const char* name, PyObject* value);

// Creates a built-in function bound to `module` (its __self__ is the module, its __module__ the
// module's __name__) from a record that must outlive the process, and adds it by its name.
int module_add_function(PyObject* module, PyMethodDef* def);

}  // namespace morvel::py
