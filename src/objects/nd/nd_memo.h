// The memo of a standalone ND recursion handle: results by value, found by the memo key (the
// Python hash of the value) and then compared for equality as a dict would, so values whose
// hashes collide (-1 and -2) keep apart while 1, 1.0 and True share an entry. Its own borrow
// flag catches re-entrant use; a lookup or store that finds it taken fails at once with "Already
// borrowed". No Python code runs while the flag is held: comparisons run on a copy of the
// bucket, and a replaced result is let go only after the flag is given back.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "python/binding.h"

namespace morvel::nd {

// The memo key of a value: its Python hash, or none when hashing raises (that exception is
// dropped: the call goes on without the memo).
std::optional<int64_t> nd_memo_key(PyObject* value);

class NdMemo {
public:
    // A new reference to the result stored for `value` (whose memo key is `key`), or an empty
    // Ref when there is none.
    py::PyResult<py::Ref> find(int64_t key, PyObject* value);
    // Stores `result` for `value`, replacing the result of an equal value.
    py::PyResult<void> store(int64_t key, PyObject* value, py::Ref result);

    size_t size() const noexcept { return size_; }
    int traverse(visitproc visit, void* arg) const;
    void clear() noexcept;

private:
    struct Entry {
        py::Ref value;
        py::Ref result;
    };
    // The stored value equal to `value` among those under `key` (null: none), or an error.
    py::PyResult<PyObject*> equal_value(int64_t key, PyObject* value);

    py::BorrowFlag flag_;
    std::unordered_map<int64_t, std::vector<Entry>> entries_;
    size_t size_ = 0;
};

}  // namespace morvel::nd
