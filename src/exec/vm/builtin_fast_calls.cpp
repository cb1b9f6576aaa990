// The builtin calls served without Python.
#include "exec/vm/builtin_fast_calls.h"

#include "values/object_table.h"

#include <Python.h>

namespace morvel::vm {

namespace {

// builtins.len, recognised by identity; null when it cannot be found.
[[gnu::always_inline]] inline PyObject* builtin_len() {
    static PyObject* const len = [] {
        PyObject* module = PyImport_ImportModule("builtins");
        PyObject* found = module != nullptr ? PyObject_GetAttrString(module, "len") : nullptr;
        Py_XDECREF(module);
        if (found == nullptr) PyErr_Clear();
        return found;
    }();
    return len;
}

// The size of an object whose type's length needs no code of its own, else -1.
Py_ssize_t exact_size(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    if (type == &PyUnicode_Type) return PyUnicode_GET_LENGTH(object);
    if (type == &PyList_Type) return PyList_GET_SIZE(object);
    if (type == &PyTuple_Type) return PyTuple_GET_SIZE(object);
    if (type == &PyDict_Type) return PyDict_GET_SIZE(object);
    if (type == &PySet_Type || type == &PyFrozenSet_Type) return PySet_GET_SIZE(object);
    if (type == &PyBytes_Type) return PyBytes_GET_SIZE(object);
    return -1;
}

}  // namespace

bool call_builtin_fast(VM&, Frame& frame, uint32_t arg) {
    if (arg != 1 || frame.stack.size() < 2) return false;
    values::Value* top = frame.stack.end();
    if (!top[-2].is_py_object() || !top[-1].is_py_object()) return false;
    PyObject* const len = builtin_len();
    if (len == nullptr) return false;
    // The callee is recognised, the size read and both counts given back under one hold of the
    // table's lock.
    Py_ssize_t size = -1;
    PyObject* last[2] = {nullptr, nullptr};
    const bool served = values::object_table().release_pair_if(top - 2, last, [&](PyObject* callee, PyObject* argument) {
        if (callee != len) return false;
        size = exact_size(argument);
        return size >= 0 && values::Value::fits_int(size);
    });
    if (!served) return false;
    frame.stack.truncate(frame.stack.size() - 2);
    frame.stack.push(values::Value::small_int(size));
    // The caller holds the GIL: a freed slot's reference (a temporary argument) goes at once.
    Py_XDECREF(last[1]);
    Py_XDECREF(last[0]);
    return true;
}

bool scope_len_group(const values::Value* named, const Frame& frame, uint32_t local, values::Value& length) {
    if (named == nullptr || !named->is_py_object() || local >= frame.locals.size()) return false;
    const values::Value argument = frame.locals[local];
    if (!argument.is_py_object()) return false;
    PyObject* const len = builtin_len();
    if (len == nullptr) return false;
    // Both words stay where they lie, each holding its count, for the whole read.
    const values::Value words[2] = {*named, argument};
    PyObject* objects[2] = {nullptr, nullptr};
    if (!values::object_table().borrow_each(words, 2, objects).ok() || objects[0] != len) return false;
    const Py_ssize_t size = exact_size(objects[1]);
    if (size < 0 || !values::Value::fits_int(size)) return false;
    length = values::Value::small_int(size);
    return true;
}

}  // namespace morvel::vm
