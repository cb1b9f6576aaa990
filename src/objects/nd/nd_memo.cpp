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

py::PyResult<py::Ref> NdMemo::find(int64_t key) {
    py::ExclusiveBorrow guard;
    if (!guard.acquire(flag_)) return py::error_already_set();
    auto found = entries_.find(key);
    if (found == entries_.end()) return py::Ref();
    return found->second.clone();
}

py::PyResult<void> NdMemo::store(int64_t key, py::Ref result) {
    py::Ref replaced;
    {
        py::ExclusiveBorrow guard;
        if (!guard.acquire(flag_)) return py::error_already_set();
        py::Ref& slot = entries_[key];
        replaced = std::exchange(slot, std::move(result));
    }
    // Dropping the old result may run Python code, which may come back to this memo.
    replaced.reset();
    return {};
}

int NdMemo::traverse(visitproc visit, void* arg) const {
    // A lookup or store in progress may be changing the map.
    if (!flag_.free()) return 0;
    for (const auto& [key, result] : entries_) Py_VISIT(result.get());
    return 0;
}

void NdMemo::clear() noexcept {
    if (!flag_.try_take_exclusive()) return;
    std::unordered_map<int64_t, py::Ref> taken = std::move(entries_);
    entries_.clear();
    flag_.give_back_exclusive();
}

}  // namespace morvel::nd
