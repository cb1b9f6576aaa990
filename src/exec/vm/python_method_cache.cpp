// The method descriptor cache: a direct-mapped table of (type, name) entries.
#include "exec/vm/python_method_cache.h"

#include <array>
#include <cstdint>
#include <string>

namespace morvel::vm {

namespace {

// One entry per (type, name); the entry holds a count of the type, so a heap type it names is
// never freed and its address never reused while cached. A null descriptor records that the
// attribute is no method descriptor, so the generic path is taken without a second look.
struct Entry {
    PyTypeObject* type = nullptr;
    std::string name;
    PyObject* descriptor = nullptr;
};

// Guarded by the GIL, which every caller holds.
constexpr size_t kEntries = 128;
std::array<Entry, kEntries> g_entries;

// A call site passes the same name text every time, so its address picks the slot; the entry
// still compares the text, so another name at a reused address is never mistaken for it.
size_t slot_of(PyTypeObject* type, std::string_view name) {
    const uint64_t key = (reinterpret_cast<uintptr_t>(type) >> 4) * 0x9E3779B97F4A7C15ull ^
                         (reinterpret_cast<uintptr_t>(name.data()) >> 3) ^ name.size();
    return static_cast<size_t>((key >> 32) % kEntries);
}

bool has_fixed_methods(PyTypeObject* type) {
    return (type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE) != 0 && type->tp_getattro == PyObject_GenericGetAttr &&
           type->tp_dictoffset == 0 && Py_IS_TYPE(reinterpret_cast<PyObject*>(type), &PyType_Type);
}

// The type's method descriptor for the name (new reference), or null when it has none.
PyObject* look_up(PyTypeObject* type, std::string_view name) {
    PyObject* text = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (text == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* found = nullptr;
    const int present = PyObject_GetOptionalAttr(reinterpret_cast<PyObject*>(type), text, &found);
    Py_DECREF(text);
    if (present < 0) PyErr_Clear();
    if (found != nullptr && !Py_IS_TYPE(found, &PyMethodDescr_Type)) Py_CLEAR(found);
    return found;
}

}  // namespace

PyObject* cached_method_descriptor(PyObject* receiver, std::string_view name) {
    PyTypeObject* type = Py_TYPE(receiver);
    Entry& entry = g_entries[slot_of(type, name)];
    if (entry.type == type && entry.name == name) return entry.descriptor;
    if (!has_fixed_methods(type)) return nullptr;
    PyObject* descriptor = look_up(type, name);
    PyTypeObject* old_type = entry.type;
    PyObject* old_descriptor = entry.descriptor;
    entry.type = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(type)));
    entry.name.assign(name);
    entry.descriptor = descriptor;
    Py_XDECREF(old_descriptor);
    Py_XDECREF(reinterpret_cast<PyObject*>(old_type));
    return descriptor;
}

}  // namespace morvel::vm
