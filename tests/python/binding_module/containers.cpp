// Tally and its iterator: the mapping, sequence, number, iteration and str slots.
#include "samples.h"

namespace bindingtest {

// Sums the counts, not the words: {"a": 2, "b": 3} gives 5, while distinct() gives 2. An empty
// tally gives 0. Python reaches it through int().
std::int64_t Tally::total() const {
    std::int64_t sum = 0;
    for (const auto& [word, count] : counts_) sum += count;
    return sum;
}

// Unlike counts_[word], find() adds no entry for an unknown word. The map's default ordering
// compares std::string keys only, so the view is copied first.
py::PyResult<std::int64_t> Tally::count_of(std::string_view word) const {
    auto found = counts_.find(std::string(word));
    if (found == counts_.end()) {
        // The exception keeps its own reference to the key, so the temporary may be released at
        // the end of this statement.
        PyErr_SetObject(PyExc_KeyError, py::to_ref(word).get());
        return py::error_already_set();
    }
    return found->second;
}

py::PyResult<void> Tally::remove(std::string_view word) {
    // erase() returns how many entries it removed, 0 or 1 for a map, so one lookup both tests and
    // deletes.
    if (counts_.erase(std::string(word)) == 0) {
        PyErr_SetObject(PyExc_KeyError, py::to_ref(word).get());
        return py::error_already_set();
    }
    return {};
}

// Copies the words, in the map's sorted order, so changing the tally during a loop does not
// disturb the iterator.
py::Ref Tally::words() const {
    std::vector<std::string> words;
    for (const auto& [word, count] : counts_) words.push_back(word);
    return py::make_instance<TallyWords>(std::move(words));
}

// Gives, for example, "a=2 b=1", and an empty string for an empty tally.
std::string Tally::text() const {
    std::string text;
    for (const auto& [word, count] : counts_) {
        if (!text.empty()) text += " ";
        text += word + "=" + std::to_string(count);
    }
    return text;
}

// A word not yet present starts at 0 through operator[], so its count is simply copied.
void Tally::add_all(const Tally& other) {
    for (const auto& [word, count] : other.counts_) counts_[word] += count;
}

// At the end the position stays put, so further calls keep returning nullopt.
std::optional<std::string> TallyWords::next() {
    if (position_ >= words_.size()) return std::nullopt;
    return words_[position_++];
}

namespace {

// Both operands arrive as objects: either may be something else.
py::Ref tally_add(PyObject* left, PyObject* right) {
    auto* a = py::as_instance<Tally>(left);
    auto* b = py::as_instance<Tally>(right);
    if (a == nullptr || b == nullptr) return py::Ref::borrow(Py_NotImplemented);
    py::SharedBorrow hold_a;
    py::SharedBorrow hold_b;
    // The operands come as raw objects, so the borrows are taken by hand before value() is read.
    // An empty Ref reports the failure, and the guards release what was acquired.
    if (!hold_a.acquire(a->header.borrow) || !hold_b.acquire(b->header.borrow)) return {};
    // Both sides are added into a new tally, leaving the operands unchanged: a=1 plus a=2 b=1
    // gives a=3 b=1.
    Tally sum;
    sum.add_all(a->value());
    sum.add_all(b->value());
    return py::create_instance(std::move(sum));
}

}  // namespace

// Item assignment and deletion share one slot in Python, so set_count() and remove() are
// registered as a pair.
const py::ClassSpec& python_class(py::Tag<Tally>) {
    static constexpr py::Slot slots[] = {
        py::slot_len<&Tally::distinct>(),
        py::slot_getitem<&Tally::count_of>(),
        py::slot_setitem<&Tally::set_count, &Tally::remove>(),
        py::slot_contains<&Tally::contains>(),
        py::slot_bool<&Tally::any>(),
        py::slot_iter<&Tally::words>(),
        py::slot_str<&Tally::text>(),
        py::slot_binary<Py_nb_add, &tally_add>(),
        py::slot_unary<Py_nb_int, &Tally::total>(),
    };
    static const py::ClassSpec spec{
        .name = "Tally",
        .module = "_bindingtest",
        .doc = "Tally()\n--\n\nCounts words.",
        .constructor = py::constructor<&Tally::create>(),
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<TallyWords>) {
    // Only const, not constexpr, because reinterpret_cast is not allowed in a constant expression.
    // The iterator returns itself from iter(), as Python's iterator protocol requires.
    static const py::Slot slots[] = {
        py::raw_slot(Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)),
        py::slot_next<&TallyWords::next>(),
    };
    static const py::ClassSpec spec{
        .name = "TallyWords",
        .module = "_bindingtest",
        .doc = "The words of a Tally.",
        .slots = slots,
    };
    return spec;
}

// TallyWords is not added to the module; Python code meets it through iter() on a Tally.
int add_container_samples(PyObject* module) { return py::module_add_type<Tally>(module); }

}  // namespace bindingtest
