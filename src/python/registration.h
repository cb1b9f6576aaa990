// Adding bound classes, enum classes and module functions to a module (each name also goes to
// the module's __all__, see module.h).
#pragma once

#include <Python.h>

#include <span>

#include "python/class_spec.h"
#include "python/enum_class.h"
#include "python/module.h"
#include "python/type_object.h"

namespace morvel::py {

// Adds the class under its name; creating its type object on first use (a failure raises the
// "initializing class" error). Returns 0 or -1 with an exception set.
template <class T>
    requires BoundClass<T> || BoundEnum<T>
int module_add_type(PyObject* module) {
    PyTypeObject* type = get_or_create_type<T>();
    if (type == nullptr) return -1;
    const char* name = nullptr;
    if constexpr (BoundClass<T>) {
        name = class_spec<T>().name;
    } else {
        name = enum_spec<T>().name;
    }
    return module_add(module, name, Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

// Adds a module function made by function<&fn>(...), bound to `module` (its __self__).
int module_add_function(PyObject* module, const Function& function);

int module_add_functions(PyObject* module, std::span<const Function> functions);

}  // namespace morvel::py
