/*
 * Looks up and stores results in two hash tables, one for hashable seeds and one for seeds known
 * by their text. Both find and store first turn the seed into a Key, then search its bucket, and
 * touch the table itself last. Hashing, str() and comparison can run Python code that re-enters
 * the memo, so no bucket reference or index is kept across them.
 */
#include "objects/nd/nd_seed_memo.h"

#include <utility>

namespace morvel::nd {

py::PyResult<NdSeedMemo::Key> NdSeedMemo::key_of(PyObject* seed) {
    const Py_hash_t hash = PyObject_Hash(seed);
    if (hash != -1 || !PyErr_Occurred()) return Key{&hashed_, static_cast<int64_t>(hash), py::Ref::borrow(seed)};
    // Just a TypeError counts as unhashable; another exception from __hash__ goes to the caller.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return py::error_already_set();
    PyErr_Clear();
    py::Ref text = py::Ref::steal(PyObject_Str(seed));
    if (!text) return py::error_already_set();
    const Py_hash_t text_hash = PyObject_Hash(text.get());
    if (text_hash == -1 && PyErr_Occurred()) return py::error_already_set();
    // The text stands in for the seed from here on, so two unhashable seeds with equal str() share
    // an entry.
    return Key{&by_text_, static_cast<int64_t>(text_hash), std::move(text)};
}

py::PyResult<Py_ssize_t> NdSeedMemo::index_of(const Key& key) {
    auto bucket = key.table->find(key.hash);
    if (bucket == key.table->end()) return Py_ssize_t{-1};
    std::vector<py::Ref> keys;
    keys.reserve(bucket->second.size());
    for (const Entry& entry : bucket->second) keys.push_back(entry.key.clone());
    for (size_t i = 0; i < keys.size(); ++i) {
        // Identity counts as equality here, so a NaN object finds its own entry.
        const int equal = PyObject_RichCompareBool(keys[i].get(), key.object.get(), Py_EQ);
        if (equal < 0) return py::error_already_set();
        if (equal == 0) continue;
        // The bucket may have changed under the comparison: find the same key object again.
        auto again = key.table->find(key.hash);
        if (again == key.table->end()) return Py_ssize_t{-1};
        for (size_t j = 0; j < again->second.size(); ++j) {
            if (again->second[j].key.get() == keys[i].get()) return static_cast<Py_ssize_t>(j);
        }
        // The matched entry went away during its own comparison, which counts as a miss.
        return Py_ssize_t{-1};
    }
    return Py_ssize_t{-1};
}

py::PyResult<py::Ref> NdSeedMemo::find(PyObject* seed) {
    MORVEL_TRY_ASSIGN(Key key, key_of(seed));
    MORVEL_TRY_ASSIGN(Py_ssize_t index, index_of(key));
    if (index < 0) return py::Ref();
    return (*key.table)[key.hash][static_cast<size_t>(index)].result.clone();
}

py::PyResult<void> NdSeedMemo::store(PyObject* seed, py::Ref result) {
    MORVEL_TRY_ASSIGN(Key key, key_of(seed));
    MORVEL_TRY_ASSIGN(Py_ssize_t index, index_of(key));
    // Fetched after index_of, whose comparisons may have changed the table; a miss creates the
    // bucket here.
    std::vector<Entry>& bucket = (*key.table)[key.hash];
    if (index >= 0) {
        // Let go of the old result only once the memo is consistent again.
        py::Ref replaced = std::exchange(bucket[static_cast<size_t>(index)].result, std::move(result));
        return {};
    }
    bucket.push_back(Entry{std::move(key.object), std::move(result)});
    ++size_;
    return {};
}

void NdSeedMemo::clear() noexcept {
    // The entries die with these locals, after the memo is already empty, so a finalizer that
    // re-enters it sees a consistent state.
    Table hashed = std::exchange(hashed_, {});
    Table by_text = std::exchange(by_text_, {});
    size_ = 0;
}

int NdSeedMemo::traverse(visitproc visit, void* arg) const {
    for (const Table* table : {&hashed_, &by_text_}) {
        for (const auto& [hash, bucket] : *table) {
            for (const Entry& entry : bucket) {
                Py_VISIT(entry.key.get());
                Py_VISIT(entry.result.get());
            }
        }
    }
    return 0;
}

}  // namespace morvel::nd
