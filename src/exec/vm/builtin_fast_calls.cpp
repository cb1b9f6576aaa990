// The builtin calls served without Python.
#include "exec/vm/builtin_fast_calls.h"

#include "exec/vm/scope_load_fast.h"

namespace morvel::vm {

// Looked up once: the first call of a process, under the GIL.
PyObject* builtin_calls_detail::find_builtin_len() {
    static PyObject* const len = [] {
        PyObject* module = PyImport_ImportModule("builtins");
        PyObject* found = module != nullptr ? PyObject_GetAttrString(module, "len") : nullptr;
        Py_XDECREF(module);
        if (found == nullptr) PyErr_Clear();
        return found;
    }();
    g_len = len;
    return len;
}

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

bool scope_len_call(VM& vm, const Frame& frame, Host& host, uint32_t name, uint32_t local, values::Value& length) {
    const values::Value* named = ops::proved_named_scope_entry(vm, frame, name);
    if (named == nullptr) named = ops::load_named_scope_from_cache(vm, frame, host, name);
    return scope_len_group(named, frame, local, length);
}

}  // namespace morvel::vm
