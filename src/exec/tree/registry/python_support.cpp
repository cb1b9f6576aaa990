/*
 * Wraps CPython calls so that a failure ends either as a plain false with the error cleared or as
 * a pending Python exception reported through the return value. New references are held in
 * py::Ref, so early returns need no cleanup.
 */
#include "exec/tree/registry/python_support.h"

namespace morvel::registry {

bool type_named(PyObject* object, const char* name) {
    py::Ref type_name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!type_name) {
        // Callers read false as "no match", so no exception may stay pending behind it.
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(type_name.get(), name) == 0;
}

py::PyResult<std::int32_t> read_opcode(PyObject* value) {
    // Subclasses of int pass as well, so True reads as 1.
    if (!PyLong_Check(value)) {
        py::raise_not_instance(value, "int");
        return py::error_already_set();
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    // On overflow the call returns -1 with no exception set, and -1 is also a valid number, so
    // only a pending exception marks a real failure.
    if (number == -1 && PyErr_Occurred()) return py::error_already_set();
    if (overflow != 0 || number < INT32_MIN || number > INT32_MAX)
        return py::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::int32_t>(number);
}

// Compares the name of the object's own type, so a subclass with another name does not match.
bool is_control_signal(PyObject* exception) {
    return type_named(exception, "BreakLoop") || type_named(exception, "ContinueLoop") ||
           type_named(exception, "ReturnValue");
}

py::Raised raise_host_error(const char* module, const char* class_name, const std::string& message) {
    py::Ref imported = py::Ref::steal(PyImport_ImportModule(module));
    if (!imported) return py::error_already_set();
    py::Ref cls = py::Ref::steal(PyObject_GetAttrString(imported.get(), class_name));
    if (!cls) return py::error_already_set();
    py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return py::error_already_set();
    py::Ref instance = py::Ref::steal(PyObject_CallOneArg(cls.get(), text.get()));
    if (!instance) return py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
    return py::error_already_set();
}

py::PyResult<std::vector<py::Ref>> items_of(PyObject* iterable) {
    py::Ref list = py::Ref::steal(PySequence_List(iterable));
    if (!list) return py::error_already_set();
    std::vector<py::Ref> items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list.get())));
    // Copying into a list first fixes the length and the order before the vector is filled.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) items.push_back(py::Ref::borrow(PyList_GET_ITEM(list.get(), i)));
    return items;
}

}  // namespace morvel::registry
