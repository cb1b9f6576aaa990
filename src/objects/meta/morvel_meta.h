// MorvelMeta: the `META` namespace every program has. A free-form attribute map from name to
// Python object; nothing in it is reserved (`file`, `main` and `exports` are ordinary entries).
// The map has no order anything relies on: whatever shows the names sorts them by their UTF-8
// bytes. `resolve_exports` checks the `exports` entry against a module's globals.
//
// Callers hold the GIL and the object's borrow (shared for reads, exclusive for writes); values'
// own Python code (==, repr, item lookup) runs under the shared borrow.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/siphash.h"
#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::meta {

// Keys each map with its own random SipHash key, so colliding names cannot be chosen in advance.
class SeededNameHash {
public:
    using is_transparent = void;
    SeededNameHash();
    std::size_t operator()(std::string_view name) const;

private:
    hashing::SipKey key_;
};

class MorvelMeta {
public:
    using Map = std::unordered_map<std::string, py::Ref, SeededNameHash, std::equal_to<>>;

    // The stored object (borrowed), or null.
    PyObject* find(std::string_view name) const;
    // Stores the value and hands back the one it replaces (empty when the name is new), so the
    // caller can drop it after giving back its borrow.
    py::Ref store(std::string_view name, py::Ref value);
    // Takes the entry out; empty when the name is not stored.
    py::Ref take(std::string_view name);

    std::size_t size() const { return entries_.size(); }
    const Map& entries() const { return entries_; }
    // The names in ascending order of their UTF-8 bytes.
    std::vector<std::string> sorted_names() const;

    // Garbage-collector support: values may refer back to this object.
    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    Map entries_;
};

// "MorvelMeta()" or "MorvelMeta(a=..., b=...)" in name order; a value whose repr() raises an
// ordinary exception shows as "...".
py::PyResult<py::Ref> meta_repr(const MorvelMeta& meta);

// Same names and pairwise `==` values; an error of a value's comparison is raised.
py::PyResult<bool> meta_equals(const MorvelMeta& meta, const MorvelMeta& other);

// None without an `exports` entry, else a dict of each exported name and its value in `globals`.
py::PyResult<py::Ref> meta_resolve_exports(const MorvelMeta& meta, PyObject* globals);

const py::ClassSpec& python_class(py::Tag<MorvelMeta>);

}  // namespace morvel::meta
