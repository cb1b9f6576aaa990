// TypeObjectMap: the VM's look-up from a Python object that stands for a user type (a struct type
// or an enum type) to the type's index in the VM's own tables. Keys are object identities, so
// each entry keeps a strong reference to its object: while the entry exists the object cannot be
// freed and its address cannot be taken by an unrelated object.
#pragma once

#include "python/ref.h"

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace morvel::vm {

class TypeObjectMap {
public:
    std::optional<uint32_t> find(PyObject* object) const {
        auto at = entries_.find(object);
        if (at == entries_.end()) return std::nullopt;
        return at->second.index;
    }

    // Records the object under `index` (an entry already there is re-pointed). Takes a reference
    // of its own; the caller holds the GIL.
    void insert(PyObject* object, uint32_t index);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Gives the references back (queued when the GIL is not held).
    void clear() { entries_.clear(); }

private:
    struct Entry {
        py::Ref object;
        uint32_t index = 0;
    };

    std::unordered_map<PyObject*, Entry> entries_;
};

}  // namespace morvel::vm
