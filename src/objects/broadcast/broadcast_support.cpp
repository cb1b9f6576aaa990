/*
 * Decides whether a value is one element or something to iterate, and gives a finished list the
 * container kind of its target.
 */
#include "objects/broadcast/broadcast_support.h"

#include <array>
#include <string_view>

namespace morvel::broadcast {

py::PyResult<bool> is_scalar(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyLong_Type || type == &PyUnicode_Type || type == &PyBool_Type || type == &PyFloat_Type ||
        value == Py_None)
        return true;
    // Spares the common containers the name lookup below.
    if (type == &PyList_Type || type == &PyTuple_Type || type == &PyDict_Type) return false;
    // The name carries no module, so a class from anywhere that is called `float` counts as one
    // element.
    py::Ref name = py::Ref::steal(PyType_GetName(type));
    if (!name) return py::error_already_set();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (text == nullptr) return py::error_already_set();
    static constexpr std::array<std::string_view, 5> kScalarNames = {"int", "str", "bool", "float", "NoneType"};
    const std::string_view view(text, static_cast<size_t>(size));
    for (std::string_view scalar : kScalarNames)
        if (view == scalar) return true;
    return false;
}

py::PyResult<py::Ref> as_container_of(PyObject* target, py::Ref list) {
    // A tuple subclass yields a plain tuple; every other target keeps the list.
    if (!PyTuple_Check(target)) return list;
    return owned_or_error(PyList_AsTuple(list.get()));
}

}  // namespace morvel::broadcast
