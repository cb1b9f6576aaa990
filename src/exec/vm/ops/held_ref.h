// HeldRef: an owned Python reference dropped with a plain Py_DECREF, for the dispatch loop's
// paths over Python objects. They always run with the GIL held, so the binding layer's check
// for a drop without the GIL (py::Ref) would only cost time there.
#pragma once

#include "base/result.h"
#include "runtime/python_small_ints.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"
#include "values/value.h"

#include <Python.h>

#include <span>
#include <utility>

namespace morvel::vm::ops {

class HeldRef {
public:
    HeldRef() = default;
    explicit HeldRef(PyObject* owned) : object_(owned) {}
    HeldRef(HeldRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    HeldRef& operator=(HeldRef&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    HeldRef(const HeldRef&) = delete;
    HeldRef& operator=(const HeldRef&) = delete;
    ~HeldRef() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

// The Python form of the (borrowed) word, as value_to_python gives it; an object handle's
// object comes straight from the table.
inline Result<HeldRef, VMError> held_python(values::Value word) {
    // Small ints are the commonest keys and arguments: CPython's cached objects for -5..256
    // come from the table, others are made.
    if (word.is_int()) {
        if (PyObject* cached = small_int_object(word.as_int())) return HeldRef(Py_NewRef(cached));
        PyObject* number = PyLong_FromLongLong(word.as_int());
        if (number == nullptr) return err(take_python_error());
        return HeldRef(number);
    }
    if (word.is_py_object()) {
        auto object = values::object_table_get(word.index());
        if (!object) return err(value_fault_error(object.error()));
        return HeldRef(*object);
    }
    auto object = value_to_python(word);
    if (!object) return err(std::move(object).error());
    return HeldRef(object->release());
}

// The Python form of a word for one operation, borrowed where the word already is a Python
// object: an object handle's object is read from the table without a reference of its own (the
// word, held by the caller until the operation is done, keeps the table's), and only the forms
// made for other words are owned and dropped here.
class PythonOperand {
public:
    PythonOperand(PyObject* object, bool owned) : object_(object), owned_(owned) {}
    PythonOperand(PythonOperand&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), owned_(std::exchange(other.owned_, false)) {}
    PythonOperand& operator=(PythonOperand&&) = delete;
    PythonOperand(const PythonOperand&) = delete;
    PythonOperand& operator=(const PythonOperand&) = delete;
    ~PythonOperand() {
        if (owned_) Py_DECREF(object_);
    }

    PyObject* get() const { return object_; }
    // A new reference, for the calls that steal one.
    PyObject* new_ref() const { return Py_NewRef(object_); }

private:
    PyObject* object_;
    bool owned_;
};

// The Python form made for a word that is no object handle.
[[gnu::noinline]] inline Result<PythonOperand, VMError> python_operand_made(values::Value word) {
    auto held = held_python(word);
    if (!held) return err(std::move(held).error());
    return PythonOperand(held->release(), true);
}

// The word's Python form as an operand; the word must stay held while the operand is used.
inline Result<PythonOperand, VMError> python_operand(values::Value word) {
    if (word.is_py_object()) [[likely]] {
        auto object = values::object_table().borrow(word.index());
        if (!object) [[unlikely]] return err(value_fault_error(object.error()));
        return PythonOperand(*object, false);
    }
    if (word.is_int()) {
        // CPython's cached objects for -5..256 are borrowed from the table, a new int is made
        // otherwise.
        if (PyObject* cached = small_int_object(word.as_int())) return PythonOperand(cached, false);
        PyObject* number = PyLong_FromLongLong(word.as_int());
        if (number == nullptr) [[unlikely]] return err(take_python_error());
        return PythonOperand(number, true);
    }
    return python_operand_made(word);
}

// Whether giving back the word's count is nothing at all (an int is told first).
inline bool give_back_is_free(values::Value word) { return word.is_int() || !word.is_counted(); }

// Gives back the count of one operand once an operation has used the Python API (the GIL is
// held): nothing for a word without one, an object handle straight to the table, another
// counted word by its own rule. False when the word was broken.
[[gnu::noinline]] inline bool give_back_counted_operand(values::StructRegistry& registry, values::Value word) {
    if (word.is_py_object()) return values::object_table().decref_holding_gil(word.index()).ok();
    return vm_value_release(registry, word).ok();
}
inline bool give_back_operand(values::StructRegistry& registry, values::Value word) {
    if (give_back_is_free(word)) [[likely]] return true;
    return give_back_counted_operand(registry, word);
}

// Gives back the counts of an operation's operands once it has used the Python API, so that this
// thread holds the GIL: object handles go straight to the table, and a freed slot's object is
// dropped at once; other words go back as vm_values_release gives them. A fault does not stop
// the rest; the first one is returned.
[[gnu::noinline]] inline Result<void, VMError> release_python_operands(values::StructRegistry& registry,
                                                                      std::span<const values::Value> words) {
    Result<void, VMError> first;
    for (values::Value word : words) {
        if (!word.is_counted()) continue;
        if (word.is_py_object()) {
            auto dropped = values::object_table().decref_holding_gil(word.index());
            if (!dropped && first.ok()) [[unlikely]] first = err(value_fault_error(dropped.error()));
            continue;
        }
        auto given = vm_value_release(registry, word);
        if (!given && first.ok()) first = std::move(given);
    }
    return first;
}

}  // namespace morvel::vm::ops
