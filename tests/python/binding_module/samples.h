// Sample classes and functions of the _bindingtest module: each exercises one behaviour of the
// binding layer for tests/python/test_binding_layer.py.
#pragma once

#include <Python.h>

#include <cstdint>
#include <map>
#include <vector>
#include <optional>
#include <string>

#include "python/binding.h"

namespace bindingtest {

namespace py = morvel::py;

// A counter with shared (const) and exclusive methods, and methods that call back into Python
// while they hold the counter.
class Counter {
public:
    explicit Counter(std::int64_t start) : count_(start) {}
    static Counter create(std::optional<std::int64_t> start);
    static py::PyResult<Counter> from_text(std::string_view text);

    std::int64_t get() const { return count_; }
    std::int64_t increment(std::optional<std::int64_t> by);
    void merge(const Counter& other) { count_ += other.count_; }
    py::Ref call_while_exclusive(PyObject* callback);
    py::Ref call_while_shared(PyObject* callback) const;

    std::int64_t value() const { return count_; }
    void set_value(std::int64_t value) { count_ = value; }
    std::int32_t step() const { return step_; }
    py::PyResult<void> set_step(std::int32_t step);

    std::string repr() const;
    Py_hash_t hash() const { return static_cast<Py_hash_t>(count_); }
    py::Ref compare(PyObject* other, int op) const;
    std::int64_t call(std::int64_t offset) const { return count_ + offset; }

private:
    std::int64_t count_;
    std::int32_t step_ = 1;
};
const py::ClassSpec& python_class(py::Tag<Counter>);

// Bound to the thread that made it; counts how often its contents were destroyed.
class BoundObject {
public:
    explicit BoundObject(std::string label) : label_(std::move(label)) {}
    BoundObject(BoundObject&& other) noexcept : label_(std::move(other.label_)) { other.moved_from_ = true; }
    BoundObject& operator=(BoundObject&&) = delete;
    ~BoundObject();
    static BoundObject create(std::string label) { return BoundObject(std::move(label)); }
    std::string ping() const { return "pong from " + label_; }

private:
    std::string label_;
    bool moved_from_ = false;
};
const py::ClassSpec& python_class(py::Tag<BoundObject>);

// Holds one Python object and takes part in garbage collection.
class Box {
public:
    explicit Box(py::Ref item) : item_(std::move(item)) {}
    static Box create(py::Ref item) { return Box(std::move(item)); }
    py::Ref item() const { return item_.clone(); }
    void set_item(py::Ref item) { item_ = std::move(item); }
    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(item_.get());
        return 0;
    }
    void clear_references() { item_.reset(); }

private:
    py::Ref item_;
};
const py::ClassSpec& python_class(py::Tag<Box>);

// A class without a module name (bare tp_name).
struct Plain {
    std::int64_t number = 0;
    static Plain create() { return Plain{}; }
};
const py::ClassSpec& python_class(py::Tag<Plain>);

// A class that opts in to subclassing, an instance __dict__ and weak references.
struct Open {
    std::int64_t number = 0;
    static Open create(std::optional<std::int64_t> number) { return Open{number.value_or(0)}; }
    std::int64_t get() const { return number; }
};
const py::ClassSpec& python_class(py::Tag<Open>);

// A class whose type creation fails while its class attributes are installed, when asked to.
struct Fragile {
    std::int64_t number = 7;
};
const py::ClassSpec& python_class(py::Tag<Fragile>);

// A multiset of words: mapping, sequence, number, iteration and str slots.
class Tally {
public:
    static Tally create() { return Tally(); }
    std::size_t distinct() const { return counts_.size(); }
    std::int64_t total() const;
    py::PyResult<std::int64_t> count_of(std::string_view word) const;
    void set_count(std::string word, std::int64_t count) { counts_[std::move(word)] = count; }
    py::PyResult<void> remove(std::string_view word);
    bool contains(std::string_view word) const { return counts_.find(std::string(word)) != counts_.end(); }
    bool any() const { return !counts_.empty(); }
    py::Ref words() const;
    std::string text() const;
    void add_all(const Tally& other);

private:
    std::map<std::string, std::int64_t> counts_;
};
const py::ClassSpec& python_class(py::Tag<Tally>);

// Iterates over a snapshot of a Tally's words.
class TallyWords {
public:
    explicit TallyWords(std::vector<std::string> words) : words_(std::move(words)) {}
    std::optional<std::string> next();

private:
    std::vector<std::string> words_;
    std::size_t position_ = 0;
};
const py::ClassSpec& python_class(py::Tag<TallyWords>);

enum class Color : std::uint8_t { Red = 0, Green = 1, Blue = 5 };
const py::EnumSpec& python_enum(py::Tag<Color>);

int add_class_samples(PyObject* module);
int add_container_samples(PyObject* module);
int add_conversion_samples(PyObject* module);
int add_thread_samples(PyObject* module);
int add_failure_samples(PyObject* module);

}  // namespace bindingtest
