// The walk over a Python value that python_to_frozen and freeze_python_into share, over either
// sink of frozen_sinks.h, so the tree and the direct bytes cannot disagree. Each borrowed item
// is held by a strong reference while it is converted: str() of a str subclass may run Python
// code that changes its container. The caller holds the GIL.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/freeze/python_text.h"
#include "ir/frozen_value.h"
#include "python/ref.h"

namespace morvel::engine {

// The walk over a Python value, the same for both sinks. Container counts are written before
// their items, so a container that changes size while it is walked (str() of a str subclass
// can run any code) fails instead of giving a count that does not match.
template <class Sink>
class Freezer {
public:
    explicit Freezer(Sink& sink) : sink_(sink) {}

    bool convert(PyObject* object, size_t depth) {
        if (depth > ir::kMaxFrozenDepth) return refuse_depth();
        if (object == Py_None) {
            sink_.none();
            return true;
        }
        if (PyBool_Check(object)) {
            sink_.boolean(object == Py_True);
            return true;
        }
        if (PyLong_Check(object)) return integer(object);
        if (PyFloat_Check(object)) {
            sink_.floating(PyFloat_AS_DOUBLE(object));
            return true;
        }
        if (PyUnicode_Check(object)) return text(object);
        if (PyBytes_Check(object)) {
            sink_.bytes(std::string_view(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object))));
            return true;
        }
        if (PyList_Check(object) || PyTuple_Check(object) || PyDict_Check(object) || PyAnySet_Check(object)) {
            path_.push_back(object);
            bool ok = container(object, depth);
            path_.pop_back();
            return ok;
        }
        PyErr_Format(PyExc_TypeError, "cannot freeze type '%s'", type_name_of(object).c_str());
        return false;
    }

private:
    bool integer(PyObject* object) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow != 0) {
            PyErr_SetString(PyExc_OverflowError, "integer too large to freeze (max i64)");
            return false;
        }
        if (value == -1 && PyErr_Occurred()) return false;
        sink_.integer(value);
        return true;
    }

    // A str subclass freezes as the text of str() of it.
    bool text(PyObject* object) {
        py::Ref converted;
        PyObject* source = object;
        if (!PyUnicode_CheckExact(object)) {
            converted = py::Ref::steal(PyObject_Str(object));
            if (!converted) {
                PyErr_WriteUnraisable(object);
                sink_.text("<unprintable " + type_name_of(object) + " object>");
                return true;
            }
            source = converted.get();
        }
        std::string_view utf8;
        if (!utf8_of(source, scratch_, utf8)) return false;
        sink_.text(utf8);
        return true;
    }

    bool container(PyObject* object, size_t depth) {
        if (PyList_Check(object)) return list(object, depth);
        if (PyTuple_Check(object)) {
            const Py_ssize_t size = PyTuple_GET_SIZE(object);
            sink_.open(ir::FrozenTag::Tuple, static_cast<size_t>(size));
            for (Py_ssize_t i = 0; i < size; ++i) {
                if (!convert(PyTuple_GET_ITEM(object, i), depth + 1)) return false;
            }
            sink_.close();
            return true;
        }
        if (PyDict_Check(object)) return dict(object, depth);
        return set(object, depth);
    }

    bool list(PyObject* object, size_t depth) {
        const Py_ssize_t size = PyList_GET_SIZE(object);
        sink_.open(ir::FrozenTag::List, static_cast<size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (PyList_GET_SIZE(object) != size) return changed_size(object);
            py::Ref item = py::Ref::borrow(PyList_GET_ITEM(object, i));
            if (!convert(item.get(), depth + 1)) return false;
        }
        if (PyList_GET_SIZE(object) != size) return changed_size(object);
        sink_.close();
        return true;
    }

    bool dict(PyObject* object, size_t depth) {
        const Py_ssize_t size = PyDict_GET_SIZE(object);
        sink_.open(ir::FrozenTag::Dict, static_cast<size_t>(size));
        Py_ssize_t position = 0;
        Py_ssize_t seen = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(object, &position, &key, &value)) {
            if (PyDict_GET_SIZE(object) != size || seen == size) return changed_size(object);
            ++seen;
            py::Ref held_key = py::Ref::borrow(key);
            py::Ref held_value = py::Ref::borrow(value);
            if (!convert(held_key.get(), depth + 1) || !convert(held_value.get(), depth + 1)) return false;
        }
        if (seen != size || PyDict_GET_SIZE(object) != size) return changed_size(object);
        sink_.close();
        return true;
    }

    bool set(PyObject* object, size_t depth) {
        const Py_ssize_t size = PySet_GET_SIZE(object);
        sink_.open(ir::FrozenTag::Set, static_cast<size_t>(size));
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(object));
        if (!iterator) return false;
        Py_ssize_t seen = 0;
        while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
            if (seen == size) return changed_size(object);
            ++seen;
            if (!convert(item.get(), depth + 1)) return false;
        }
        if (PyErr_Occurred()) return false;
        if (seen != size) return changed_size(object);
        sink_.close();
        return true;
    }

    static bool changed_size(PyObject* object) {
        PyErr_Format(PyExc_RuntimeError, "%s changed size while being frozen", type_name_of(object).c_str());
        return false;
    }

    // Past the bound, a container open twice on the current path means the value holds itself.
    bool refuse_depth() {
        std::vector<PyObject*> open = path_;
        std::sort(open.begin(), open.end());
        if (std::adjacent_find(open.begin(), open.end()) != open.end()) {
            PyErr_SetString(PyExc_ValueError, "cannot freeze a container that contains itself");
        } else {
            PyErr_Format(PyExc_RecursionError, "cannot freeze a value nested more than %zu levels deep",
                         ir::kMaxFrozenDepth);
        }
        return false;
    }

    Sink& sink_;
    std::vector<PyObject*> path_;
    std::string scratch_;
};

}  // namespace morvel::engine
