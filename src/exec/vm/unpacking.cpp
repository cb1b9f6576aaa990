/*
 * Turns one iterable into words on the operand stack for plain and starred unpacking. Both entry
 * points first get a list or tuple from read_items and check its length, so a count mismatch fails
 * before the stack is touched. They then push from the last item to the first through a
 * StackAppend, which owns the appended words until commit() and takes them back if an item's
 * conversion fails midway.
 */
#include "exec/vm/unpacking.h"

#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <Python.h>

#include <string>

namespace morvel::vm::ops {

using values::Value;

namespace {

// The items of the iterable, read to the end, as a list or tuple. Exact lists and tuples are
// used as they are.
Result<py::Ref, VMError> read_items(Value iterable) {
    // May be the caller's own list rather than a copy, so its length can still change while items
    // are being converted; push_item allows for that.
    auto object = value_to_python(iterable);
    if (!object) return err(std::move(object).error());
    if (PyList_CheckExact(object->get()) || PyTuple_CheckExact(object->get())) return std::move(*object);
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(object->get()));
    if (!iterator) {
        // The iterator error is replaced by a TypeError naming the object's type. Reading that
        // name can fail as well, and its error is cleared too, so no Python exception stays
        // pending beside the returned VMError; the text then says "value".
        PyErr_Clear();
        py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object->get())));
        const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
        if (text == nullptr) PyErr_Clear();
        return err(VMError::type_error(std::string("Cannot unpack non-iterable ") + (text ? text : "value")));
    }
    // Runs the iterator to its end; an exception raised on the way is handed on as it is.
    py::Ref items = py::Ref::steal(PySequence_List(iterator.get()));
    if (!items) return err(take_python_error());
    return items;
}

// Expects a list or a tuple, which is all read_items returns; the size macros check nothing
// themselves.
Py_ssize_t item_count(PyObject* items) {
    return PyList_Check(items) ? PyList_GET_SIZE(items) : PyTuple_GET_SIZE(items);
}

// Gives back a word the stack owned, struct words through the current registry.
void release_word(Value word) {
    if (values::StructRegistry* registry = values::vm_thread_context().structs)
        vm_value_discard(*registry, word);
    else
        (void)values::value_drop(word);
}

// Appends words to the stack and takes them all back again unless committed.
class StackAppend {
public:
    // The start is kept as an index, not a pointer, because reserving room may move the stack's
    // array.
    StackAppend(ValueStack& stack, size_t words) : stack_(stack), base_(stack.size()) { stack_.reserve(base_ + words); }
    ~StackAppend() {
        if (committed_) return;
        // The stack itself never counts, so each word is released before truncate() forgets it.
        for (size_t i = base_; i < stack_.size(); ++i) release_word(stack_[i]);
        stack_.truncate(base_);
    }
    StackAppend(const StackAppend&) = delete;
    StackAppend& operator=(const StackAppend&) = delete;

    // The item's word; the sequence's size is checked on every read, since converting a word
    // could in principle run Python code that shrinks a list.
    Result<void, VMError> push_item(PyObject* items, Py_ssize_t i) {
        if (i >= item_count(items)) return err(VMError::index_error("sequence changed size during unpacking"));
        PyObject* item = PyList_Check(items) ? PyList_GET_ITEM(items, i) : PyTuple_GET_ITEM(items, i);
        // Holds the item during conversion, since code run there could remove it from the list and
        // drop its last reference.
        py::Ref held = py::Ref::borrow(item);
        auto word = value_from_python(held.get());
        if (!word) return err(std::move(word).error());
        stack_.push(*word);
        return {};
    }
    Result<void, VMError> push_list(PyObject* items, Py_ssize_t from, Py_ssize_t to) {
        py::Ref middle = py::Ref::steal(PySequence_GetSlice(items, from, to));
        // Slicing a tuple gives a tuple, but a starred target needs a list. An empty range gives
        // an empty list.
        if (middle && !PyList_CheckExact(middle.get())) middle = py::Ref::steal(PySequence_List(middle.get()));
        if (!middle) return err(take_python_error());
        auto word = value_from_python(middle.get());
        if (!word) return err(std::move(word).error());
        stack_.push(*word);
        return {};
    }
    void commit() { committed_ = true; }

private:
    ValueStack& stack_;
    size_t base_;
    bool committed_ = false;
};

}  // namespace

Result<void, VMError> unpack_sequence(Value iterable, uint32_t count, ValueStack& stack) {
    auto items = read_items(iterable);
    if (!items) return err(std::move(items).error());
    Py_ssize_t c = item_count(items->get());
    if (c != static_cast<Py_ssize_t>(count))
        return err(VMError::runtime_error("Cannot unpack " + std::to_string(c) + " values into " +
                                          std::to_string(count) + " variables"));
    StackAppend append(stack, count);
    // For (1, 2) and two targets, 2 is pushed first and then 1, leaving 1 on top for the first
    // target.
    for (Py_ssize_t i = c - 1; i >= 0; --i) MORVEL_TRY(append.push_item(items->get(), i));
    append.commit();
    return {};
}

Result<void, VMError> unpack_starred(Value iterable, uint32_t argument, ValueStack& stack) {
    const Py_ssize_t after = unpack_targets_after(argument);
    const Py_ssize_t before = unpack_targets_before(argument);
    auto items = read_items(iterable);
    if (!items) return err(std::move(items).error());
    Py_ssize_t c = item_count(items->get());
    if (c < after + before)
        return err(VMError::runtime_error("Not enough values to unpack (expected at least " +
                                          std::to_string(after + before) + ", got " + std::to_string(c) + ")"));
    StackAppend append(stack, static_cast<size_t>(after + before + 1));
    // With items 1 to 5, one target before the star and one after, this pushes 5, then the list
    // [2, 3, 4], then 1. When the length equals before + after, the middle list is empty.
    for (Py_ssize_t i = c - 1; i >= c - after; --i) MORVEL_TRY(append.push_item(items->get(), i));
    MORVEL_TRY(append.push_list(items->get(), before, c - after));
    for (Py_ssize_t i = before - 1; i >= 0; --i) MORVEL_TRY(append.push_item(items->get(), i));
    append.commit();
    return {};
}

}  // namespace morvel::vm::ops
