/*
 * Keeps results of Python calls in a hash table whose buckets are searched by Python equality.
 * Lookup and store both work in two steps: equal_value copies the bucket under the hold and
 * compares with the hold released, then the caller enters again and looks for the matched object
 * by identity. The table may change between the steps, so the second step searches afresh instead
 * of keeping iterators or entry pointers.
 */
#include "objects/nd/nd_memo.h"

#include <utility>

namespace morvel::nd {

namespace {

// Holds the map for one scope; `held` says whether entering succeeded.
template <class Hold>
class Held {
public:
    // Depends on hold_ being declared before held_, because members are initialised in declaration
    // order.
    explicit Held(Hold& hold) : hold_(hold), held_(hold.enter()) {}
    ~Held() {
        if (held_) hold_.leave();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool held() const { return held_; }

private:
    Hold& hold_;
    bool held_;
};

}  // namespace

std::optional<int64_t> nd_memo_key(PyObject* value) {
    const Py_hash_t hash = PyObject_Hash(value);
    // CPython reserves -1 for failure: hash(-1) is -2, so the key of -1 is -2 as well.
    if (hash == -1 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<int64_t>(hash);
}

bool BorrowFlagHold::enter() {
    if (flag_.try_take_exclusive()) return true;
    py::raise_already_borrowed();
    return false;
}

template <class Hold>
py::PyResult<PyObject*> ValueMemo<Hold>::equal_value(int64_t key, PyObject* value) {
    std::vector<py::Ref> candidates;
    {
        Held<Hold> held(hold_);
        if (!held.held()) return py::error_already_set();
        auto bucket = entries_.find(key);
        if (bucket == entries_.end()) return static_cast<PyObject*>(nullptr);
        // The cloned references keep the values alive if a comparison empties the memo.
        for (const Entry& entry : bucket->second) candidates.push_back(entry.value.clone());
    }
    for (const py::Ref& candidate : candidates) {
        // Identical objects count as equal without a call to __eq__, so a NaN object matches
        // itself.
        const int equal = PyObject_RichCompareBool(candidate.get(), value, Py_EQ);
        if (equal < 0) return py::error_already_set();
        // Only compared by identity afterwards, never read.
        if (equal > 0) return candidate.get();
    }
    return static_cast<PyObject*>(nullptr);
}

template <class Hold>
py::PyResult<py::Ref> ValueMemo<Hold>::find(int64_t key, PyObject* value) {
    MORVEL_TRY_ASSIGN(PyObject* stored, equal_value(key, value));
    if (stored == nullptr) return py::Ref();
    Held<Hold> held(hold_);
    if (!held.held()) return py::error_already_set();
    auto bucket = entries_.find(key);
    // The bucket can have gone since the comparison; that counts as a miss.
    if (bucket == entries_.end()) return py::Ref();
    for (const Entry& entry : bucket->second) {
        if (entry.value.get() == stored) return entry.result.clone();
    }
    return py::Ref();
}

template <class Hold>
py::PyResult<void> ValueMemo<Hold>::store(int64_t key, PyObject* value, py::Ref result) {
    MORVEL_TRY_ASSIGN(PyObject* stored, equal_value(key, value));
    py::Ref replaced;
    {
        Held<Hold> held(hold_);
        if (!held.held()) return py::error_already_set();
        std::vector<Entry>& bucket = entries_[key];
        Entry* same = nullptr;
        for (Entry& entry : bucket) {
            if (stored != nullptr && entry.value.get() == stored) same = &entry;
        }
        if (same != nullptr) {
            // The entry keeps its first value: storing for 1 and then for True leaves the value 1
            // with the newer result, and the size stays 1.
            replaced = std::exchange(same->result, std::move(result));
        } else {
            bucket.push_back(Entry{py::Ref::borrow(value), std::move(result)});
            size_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Dropping the old result may run Python code, which may come back to this memo.
    replaced.reset();
    return {};
}

template <class Hold>
int ValueMemo<Hold>::traverse(visitproc visit, void* arg) {
    // Must not wait or raise inside the collector. References left unshown make their objects look
    // externally held, so they survive this collection.
    if (!hold_.try_enter()) return 0;
    int stop = 0;
    for (const auto& [key, bucket] : entries_) {
        for (const Entry& entry : bucket) {
            if (entry.value && (stop = visit(entry.value.get(), arg)) != 0) break;
            if (entry.result && (stop = visit(entry.result.get(), arg)) != 0) break;
        }
        if (stop != 0) break;
    }
    hold_.leave();
    return stop;
}

template <class Hold>
void ValueMemo<Hold>::clear() noexcept {
    if (!hold_.try_enter()) return;
    std::unordered_map<int64_t, std::vector<Entry>> taken = std::move(entries_);
    // A moved-from map is valid but its contents are unspecified, hence the explicit clear.
    entries_.clear();
    size_.store(0, std::memory_order_relaxed);
    hold_.leave();
    // The entries go here, after the map was given back: dropping them may run Python code.
}

// The template bodies live in this file, so a further Hold type needs its own line here and an
// extern line in the header.
template class ValueMemo<BorrowFlagHold>;
template class ValueMemo<MutexHold>;

}  // namespace morvel::nd
