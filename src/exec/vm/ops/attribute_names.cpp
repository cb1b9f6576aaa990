// The attribute name cache: a direct-mapped table of interned strs by name text.
#include "exec/vm/ops/attribute_names.h"

#include <array>
#include <cstdint>
#include <string>

namespace morvel::vm::ops {

namespace {

struct Entry {
    std::string text;
    PyObject* name = nullptr;  // one count held by the entry
};

// Guarded by the GIL. A name's text lives in its code object, so its address picks the slot;
// the entry compares the text itself, so a reused address never gives another name.
constexpr size_t kEntries = 256;
std::array<Entry, kEntries> g_entries;

size_t slot_of(std::string_view name) {
    const uint64_t key = (reinterpret_cast<uintptr_t>(name.data()) >> 3) * 0x9E3779B97F4A7C15ull ^ name.size();
    return static_cast<size_t>((key >> 32) % kEntries);
}

}  // namespace

PyObject* attribute_name(std::string_view name) {
    Entry& entry = g_entries[slot_of(name)];
    if (entry.name != nullptr && entry.text == name) return Py_NewRef(entry.name);
    PyObject* made = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (made == nullptr) return nullptr;
    PyUnicode_InternInPlace(&made);
    PyObject* old = entry.name;
    entry.text.assign(name);
    entry.name = Py_NewRef(made);
    Py_XDECREF(old);
    return made;
}

}  // namespace morvel::vm::ops
