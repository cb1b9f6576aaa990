// The memos of ND recursion handles: results by value, found by the memo key (the Python hash
// of the value) and then compared for equality as a dict would, so values whose hashes collide
// (-1 and -2) keep apart while 1, 1.0 and True share an entry. The map is held only for one
// lookup or one store, never while Python code runs: comparisons run on a copy of the bucket,
// and a replaced result is let go after the map is given back.
//
// Two kinds share that table and differ in how the map is held: the standalone handle's memo
// by a borrow flag, which fails at once with "Already borrowed" on re-entrant use; the memo the
// worker threads of a thread batch share by a mutex, which waits for the other thread.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "python/binding.h"

namespace morvel::nd {

// The memo key of a value: its Python hash, or none when hashing raises (that exception is
// dropped: the call goes on without the memo).
std::optional<int64_t> nd_memo_key(PyObject* value);

// Holds the map through a borrow flag; entering fails (with the Python error set) when it is
// taken already.
class BorrowFlagHold {
public:
    bool enter();
    void leave() noexcept { flag_.give_back_exclusive(); }
    bool try_enter() noexcept { return flag_.try_take_exclusive(); }
    bool idle() const noexcept { return flag_.free(); }

private:
    py::BorrowFlag flag_;
};

// Holds the map through a mutex; entering waits and never fails.
class MutexHold {
public:
    bool enter() {
        mutex_.lock();
        return true;
    }
    void leave() noexcept { mutex_.unlock(); }
    bool try_enter() noexcept { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

template <class Hold>
class ValueMemo {
public:
    // A new reference to the result stored for `value` (whose memo key is `key`), or an empty
    // Ref when there is none; an error when comparing raises.
    py::PyResult<py::Ref> find(int64_t key, PyObject* value);
    // Stores `result` for `value`, replacing the result of an equal value.
    py::PyResult<void> store(int64_t key, PyObject* value, py::Ref result);

    size_t size() const noexcept { return size_.load(std::memory_order_relaxed); }
    // Shows the collector the entries, unless a lookup or store is changing the map.
    int traverse(visitproc visit, void* arg);
    // Empties the memo, unless a lookup or store holds the map.
    void clear() noexcept;

private:
    struct Entry {
        py::Ref value;
        py::Ref result;
    };
    // The stored value equal to `value` among those under `key` (null: none), or an error.
    py::PyResult<PyObject*> equal_value(int64_t key, PyObject* value);

    Hold hold_;
    std::unordered_map<int64_t, std::vector<Entry>> entries_;
    std::atomic<size_t> size_{0};
};

using NdMemo = ValueMemo<BorrowFlagHold>;
using LockedNdMemo = ValueMemo<MutexHold>;

extern template class ValueMemo<BorrowFlagHold>;
extern template class ValueMemo<MutexHold>;

}  // namespace morvel::nd
