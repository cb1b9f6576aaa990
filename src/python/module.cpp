/*
 * Adds values and built-in functions to a module while keeping its __all__ list in step.
 * module_add_function creates the function and hands it to module_add, which owns the value from
 * then on and releases it on every path.
 */
#include "python/module.h"

namespace morvel::py {

bool check_is_module(PyObject* object) {
    if (PyModule_Check(object)) return true;
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'PyModule'", Py_TYPE(object)->tp_name);
    return false;
}

int module_add(PyObject* module, const char* name, PyObject* value) {
    // A null value means its creation failed with an exception set, so callers can pass a fresh
    // result unchecked, as module_add_function does.
    if (value == nullptr) return -1;
    PyObject* all = nullptr;
    if (PyObject_GetOptionalAttrString(module, "__all__", &all) < 0) {
        Py_DECREF(value);
        return -1;
    }
    if (all == nullptr) {
        all = PyList_New(0);
        if (all == nullptr || PyObject_SetAttrString(module, "__all__", all) < 0) {
            Py_XDECREF(all);
            Py_DECREF(value);
            return -1;
        }
    } else if (!PyList_Check(all)) {
        PyErr_SetString(PyExc_TypeError, "`__all__` must be a list");
        Py_DECREF(all);
        Py_DECREF(value);
        return -1;
    }
    PyObject* key = PyUnicode_FromString(name);
    int rc = key == nullptr ? -1 : PyList_Append(all, key);
    Py_DECREF(all);
    // Runs only after a successful append, which also guarantees that key is not null.
    if (rc == 0) rc = PyObject_SetAttr(module, key, value);
    Py_XDECREF(key);
    Py_DECREF(value);
    return rc;
}

int module_add_function(PyObject* module, PyMethodDef* def) {
    PyObject* module_name = PyModule_GetNameObject(module);
    if (module_name == nullptr) return -1;
    PyObject* fn = PyCMethod_New(def, module, module_name, nullptr);
    Py_DECREF(module_name);
    return module_add(module, def->ml_name, fn);
}

}  // namespace morvel::py
