// The memo of an ND scheduler: results by seed. A seed is found by its Python hash and then
// compared for equality, as a dict would, so seeds whose hashes collide (-1 and -2) keep apart
// while 1, 1.0 and True share an entry. A seed that cannot be hashed is keyed by its str() in a
// table of its own, so a list never answers for a str.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "python/binding.h"

namespace morvel::nd {

class NdSeedMemo {
public:
    // A new reference to the result stored for `seed`, or an empty Ref.
    py::PyResult<py::Ref> find(PyObject* seed);
    // Stores `result` for `seed`, replacing an earlier one.
    py::PyResult<void> store(PyObject* seed, py::Ref result);

    size_t size() const noexcept { return size_; }
    void clear() noexcept;
    int traverse(visitproc visit, void* arg) const;

private:
    struct Entry {
        py::Ref key;
        py::Ref result;
    };
    using Table = std::unordered_map<int64_t, std::vector<Entry>>;
    struct Key {
        Table* table;
        int64_t hash;
        py::Ref object;
    };

    py::PyResult<Key> key_of(PyObject* seed);
    // The index of the entry equal to the key in its bucket, or -1. The bucket is compared
    // from a copy: an __eq__ may come back to this memo.
    py::PyResult<Py_ssize_t> index_of(const Key& key);

    Table hashed_;
    Table by_text_;
    size_t size_ = 0;
};

}  // namespace morvel::nd
