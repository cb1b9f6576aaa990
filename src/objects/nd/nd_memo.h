// The memo of a standalone ND recursion handle: results by memo key (the Python hash of the
// value, so values with equal hashes share one entry). Its own borrow flag catches re-entrant
// use; a lookup or store that finds it taken fails at once with "Already borrowed". No Python
// code runs while the flag is held: a replaced result is let go only after it is given back.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "python/binding.h"

namespace morvel::nd {

// The memo key of a value: its Python hash, or none when hashing raises (that exception is
// dropped: the call goes on without the memo).
std::optional<int64_t> nd_memo_key(PyObject* value);

class NdMemo {
public:
    // A new reference to the result stored under `key`, or an empty Ref when there is none.
    py::PyResult<py::Ref> find(int64_t key);
    // Stores `result` under `key`, replacing an earlier one.
    py::PyResult<void> store(int64_t key, py::Ref result);

    size_t size() const noexcept { return entries_.size(); }
    int traverse(visitproc visit, void* arg) const;
    void clear() noexcept;

private:
    py::BorrowFlag flag_;
    std::unordered_map<int64_t, py::Ref> entries_;
};

}  // namespace morvel::nd
