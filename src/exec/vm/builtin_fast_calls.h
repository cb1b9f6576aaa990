// Builtins the program calls on exact Python types, answered in the engine: `len` of a str,
// list, tuple, dict, set, frozenset or bytes reads the size the object holds, as the builtin
// would, with no Python call. Another callee bound to the name, or an argument of another type
// (whose __len__ could run code), goes on as a Python call.
#pragma once

#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "values/object_table.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>

namespace morvel::vm {

// A call with `arg` arguments on top of the frame's stack, below them the callee: true when it
// was answered here (the callee and its argument left the stack with their counts given back,
// the result pushed); false with nothing changed otherwise. The caller holds the GIL.
bool call_builtin_fast(VM& vm, Frame& frame, uint32_t arg);

namespace builtin_calls_detail {

// builtins.len once looked up (null before that, or when it cannot be found).
inline PyObject* g_len = nullptr;
PyObject* find_builtin_len();

}  // namespace builtin_calls_detail

// builtins.len, recognised by identity; null when it cannot be found.
inline PyObject* builtin_len() {
    PyObject* const len = builtin_calls_detail::g_len;
    return len != nullptr ? len : builtin_calls_detail::find_builtin_len();
}

// The size of an object whose type's length needs no code of its own, else -1.
inline Py_ssize_t exact_size(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    if (type == &PyUnicode_Type) return PyUnicode_GET_LENGTH(object);
    if (type == &PyList_Type) return PyList_GET_SIZE(object);
    if (type == &PyTuple_Type) return PyTuple_GET_SIZE(object);
    if (type == &PyDict_Type) return PyDict_GET_SIZE(object);
    if (type == &PySet_Type || type == &PyFrozenSet_Type) return PySet_GET_SIZE(object);
    if (type == &PyBytes_Type) return PyBytes_GET_SIZE(object);
    return -1;
}

// The ScopeCall group `LoadScope name; LoadLocal local; Call 1` whose name's word (`named`, as
// the name's caches give it; null when they do not) is builtins.len and whose local holds an
// exact sized object: true with its length in `length`. Neither word is loaded, so neither count
// is taken or given back; the result is the word the members one by one would leave. False,
// with nothing changed, for anything else (the members then run one by one and report what
// they report). The caller holds the GIL. In the dispatch loop's own line: a call would cost the
// loop its registers for one lock hold and a few tests.
[[gnu::always_inline]] inline bool scope_len_group(const values::Value* named, const Frame& frame, uint32_t local,
                                                   values::Value& length) {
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

// The ScopeLenCall3 group `len(local)` of the code's name `name`: the name's word as LoadScope's
// cached road finds it (its remembered answer first, which the finding fills), then
// scope_len_group. Out of the loop's line, where GCC's layout of the loop's other steps moved
// with it (the plain call +1).
bool scope_len_call(VM& vm, const Frame& frame, Host& host, uint32_t name, uint32_t local, values::Value& length);

}  // namespace morvel::vm
