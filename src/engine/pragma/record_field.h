// A readable and writable attribute of the pragma classes whose deletion fails with
// AttributeError, as a plain record's attributes do.
#pragma once

#include <Python.h>

#include "python/binding.h"

namespace morvel::engine::pragma {

template <auto Get, auto Set>
int set_record_field(PyObject* self, PyObject* value, void* closure) {
    static constexpr setter assign = py::property<Get, Set>("").set;
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    return assign(self, value, closure);
}

template <auto Get, auto Set>
constexpr py::Property record_field(const char* name, const char* doc = nullptr) {
    py::Property row = py::property<Get, Set>(name, doc);
    row.set = &set_record_field<Get, Set>;
    return row;
}

}  // namespace morvel::engine::pragma
