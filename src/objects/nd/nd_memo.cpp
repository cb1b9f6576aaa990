#include "objects/nd/nd_memo.h"

#include <utility>

namespace morvel::nd {

std::optional<int64_t> nd_memo_key(PyObject* value) {
    const Py_hash_t hash = PyObject_Hash(value);
    if (hash == -1 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<int64_t>(hash);
}

py::PyResult<PyObject*> NdMemo::equal_value(int64_t key, PyObject* value) {
    std::vector<py::Ref> candidates;
    {
        py::ExclusiveBorrow guard;
        if (!guard.acquire(flag_)) return py::error_already_set();
        auto bucket = entries_.find(key);
        if (bucket == entries_.end()) return static_cast<PyObject*>(nullptr);
        for (const Entry& entry : bucket->second) candidates.push_back(entry.value.clone());
    }
    for (const py::Ref& candidate : candidates) {
        const int equal = PyObject_RichCompareBool(candidate.get(), value, Py_EQ);
        if (equal < 0) return py::error_already_set();
        // Only compared by identity afterwards, never read.
        if (equal > 0) return candidate.get();
    }
    return static_cast<PyObject*>(nullptr);
}

py::PyResult<py::Ref> NdMemo::find(int64_t key, PyObject* value) {
    MORVEL_TRY_ASSIGN(PyObject* stored, equal_value(key, value));
    if (stored == nullptr) return py::Ref();
    py::ExclusiveBorrow guard;
    if (!guard.acquire(flag_)) return py::error_already_set();
    auto bucket = entries_.find(key);
    if (bucket == entries_.end()) return py::Ref();
    for (const Entry& entry : bucket->second) {
        if (entry.value.get() == stored) return entry.result.clone();
    }
    return py::Ref();
}

py::PyResult<void> NdMemo::store(int64_t key, PyObject* value, py::Ref result) {
    MORVEL_TRY_ASSIGN(PyObject* stored, equal_value(key, value));
    py::Ref replaced;
    {
        py::ExclusiveBorrow guard;
        if (!guard.acquire(flag_)) return py::error_already_set();
        std::vector<Entry>& bucket = entries_[key];
        Entry* same = nullptr;
        for (Entry& entry : bucket) {
            if (stored != nullptr && entry.value.get() == stored) same = &entry;
        }
        if (same != nullptr) {
            replaced = std::exchange(same->result, std::move(result));
        } else {
            bucket.push_back(Entry{py::Ref::borrow(value), std::move(result)});
            ++size_;
        }
    }
    // Dropping the old result may run Python code, which may come back to this memo.
    replaced.reset();
    return {};
}

int NdMemo::traverse(visitproc visit, void* arg) const {
    // A lookup or store in progress may be changing the map.
    if (!flag_.free()) return 0;
    for (const auto& [key, bucket] : entries_) {
        for (const Entry& entry : bucket) {
            Py_VISIT(entry.value.get());
            Py_VISIT(entry.result.get());
        }
    }
    return 0;
}

void NdMemo::clear() noexcept {
    if (!flag_.try_take_exclusive()) return;
    std::unordered_map<int64_t, std::vector<Entry>> taken = std::move(entries_);
    entries_.clear();
    size_ = 0;
    flag_.give_back_exclusive();
}

}  // namespace morvel::nd
