// The builtin calls served without Python.
#include "exec/vm/builtin_fast_calls.h"

#include "runtime/value_counts.h"
#include "values/object_table.h"

#include <Python.h>

namespace morvel::vm {

namespace {

// builtins.len, recognised by identity; null when it cannot be found.
PyObject* builtin_len() {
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

bool call_builtin_fast(VM& vm, Frame& frame, uint32_t arg) {
    if (arg != 1 || frame.stack.size() < 2) return false;
    values::Value* top = frame.stack.end();
    const values::Value callee = top[-2];
    const values::Value operand = top[-1];
    if (!callee.is_py_object() || !operand.is_py_object()) return false;
    values::ObjectTable& table = values::object_table();
    auto function = table.borrow(callee.index());
    if (!function || *function != builtin_len() || *function == nullptr) return false;
    auto object = table.borrow(operand.index());
    if (!object) return false;
    const Py_ssize_t size = exact_size(*object);
    if (size < 0 || !values::Value::fits_int(size)) return false;
    frame.stack.truncate(frame.stack.size() - 2);
    vm_value_discard(vm.structs(), operand);
    vm_value_discard(vm.structs(), callee);
    frame.stack.push(values::Value::small_int(size));
    return true;
}

}  // namespace morvel::vm
