/*
 * Applies a Python function across a Python value, or lists the pieces so that a caller can make
 * the calls. Both entry points read the name of the value's type, then ask for an iterator, and
 * treat the value as one piece when the name is a scalar's or iteration cannot start. The two must
 * keep deciding alike. A dict goes by its keys, so {"a": 1} maps to [func("a")].
 */
#include "objects/nd/nd_map.h"

#include <string_view>

namespace morvel::nd {

namespace {

// By name, so a subclass with a name of its own is iterated.
bool is_scalar_name(std::string_view name) {
    return name == "int" || name == "float" || name == "bool" || name == "str" || name == "bytes";
}

py::PyResult<py::Ref> call_one(PyObject* func, PyObject* value) {
    py::Ref result = py::Ref::steal(PyObject_CallOneArg(func, value));
    if (!result) return py::error_already_set();
    return result;
}

}  // namespace

py::PyResult<py::Ref> nd_map_apply(PyObject* data, PyObject* func) {
    py::Ref name_object = py::Ref::steal(PyType_GetName(Py_TYPE(data)));
    if (!name_object) return py::error_already_set();
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name_object.get(), &length);
    if (utf8 == nullptr) return py::error_already_set();
    // The view points into name_object's own buffer, so name_object has to live until the last
    // comparison with "tuple".
    const std::string_view name(utf8, static_cast<size_t>(length));
    if (is_scalar_name(name)) return call_one(func, data);

    py::Ref iterator = py::Ref::steal(PyObject_GetIter(data));
    if (!iterator) {
        // Whatever exception the request raised is dropped, not only a TypeError.
        PyErr_Clear();
        return call_one(func, data);
    }
    py::Ref results = py::Ref::steal(PyList_New(0));
    if (!results) return py::error_already_set();
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
        MORVEL_TRY_ASSIGN(py::Ref mapped, call_one(func, item.get()));
        if (PyList_Append(results.get(), mapped.get()) < 0) return py::error_already_set();
    }
    // PyIter_Next gives null both at the end and on an error; only the pending exception tells
    // them apart.
    if (PyErr_Occurred()) return py::error_already_set();
    if (name != "tuple") return results;
    py::Ref tuple = py::Ref::steal(PyList_AsTuple(results.get()));
    if (!tuple) return py::error_already_set();
    return tuple;
}

}  // namespace morvel::nd

namespace morvel::nd {

py::PyResult<py::Ref> nd_map_items(PyObject* data, bool& as_tuple) {
    as_tuple = false;
    py::Ref name_object = py::Ref::steal(PyType_GetName(Py_TYPE(data)));
    if (!name_object) return py::error_already_set();
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name_object.get(), &length);
    if (utf8 == nullptr) return py::error_already_set();
    const std::string_view name(utf8, static_cast<size_t>(length));
    if (is_scalar_name(name)) return py::Ref();
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(data));
    if (!iterator) {
        PyErr_Clear();
        return py::Ref();
    }
    // Drains the iterator before a single call is made, whereas nd_map_apply alternates fetching
    // and calling. An empty collection gives an empty list here, not the null Ref.
    py::Ref items = py::Ref::steal(PySequence_List(iterator.get()));
    if (!items) return py::error_already_set();
    as_tuple = name == "tuple";
    return items;
}

}  // namespace morvel::nd
