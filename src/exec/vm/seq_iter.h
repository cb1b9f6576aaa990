// SeqIter: the iterator of loops over Python lists and tuples. It walks the sequence by index,
// so no Python iterator protocol runs per item, and visits at most the items the sequence had
// when the loop began. It is a Python class only so that it can live on the operand stack as an
// object handle; it is not placed in the module and Python code cannot make one.
#pragma once

#include "base/result.h"
#include "python/binding.h"
#include "runtime/python_values.h"
#include "runtime/vm_error.h"
#include "values/object_table.h"
#include "values/value.h"

#include <cstdint>
#include <optional>

namespace morvel::vm {

struct SeqIter {
    py::Ref sequence;
    uint64_t index = 0;
    uint64_t length = 0;
    bool is_tuple = false;
};

const py::ClassSpec& python_class(py::Tag<SeqIter>);

// A new SeqIter over a list or tuple (or a subclass of either); empty with an exception set.
py::Ref seq_iter_new(PyObject* sequence);

// The SeqIter behind the object, or null when it is none.
inline SeqIter* as_seq_iter(PyObject* object) {
    auto* instance = py::as_instance<SeqIter>(object);
    return instance != nullptr ? &instance->value() : nullptr;
}

// The SeqIter an iterator word on the stack names, read without a reference of its own (the
// word keeps it); null for any other word or a dead handle, which the general step reports.
// Only the exact class is taken here: Python code cannot make a SeqIter, nor a subclass, and the
// general step would serve one.
inline SeqIter* borrowed_seq_iter(values::Value word) {
    if (!word.is_py_object()) return nullptr;
    PyObject* object = values::object_table().peek(word.index());
    if (object == nullptr || Py_TYPE(object) != py::existing_type<SeqIter>()) return nullptr;
    return &py::instance_of<SeqIter>(object)->value();
}

// The loop's common step, inline: 1 with the next item in `item` when it is an immediate word
// (an int of one machine digit, a float, None, a bool), 0 at the end; -1 when seq_iter_next
// must take the step (another item, a list that shrank), with nothing changed.
inline int seq_iter_next_immediate(SeqIter& iterator, values::Value& item) {
    if (iterator.index >= iterator.length) return 0;
    PyObject* sequence = iterator.sequence.get();
    const auto at = static_cast<Py_ssize_t>(iterator.index);
    PyObject* object;  // borrowed
    if (iterator.is_tuple) {
        if (at >= PyTuple_GET_SIZE(sequence)) return -1;
        object = PyTuple_GET_ITEM(sequence, at);
    } else {
        if (at >= PyList_GET_SIZE(sequence)) return -1;
        object = PyList_GET_ITEM(sequence, at);
    }
    auto immediate = immediate_from_python(object);
    if (!immediate) return -1;
    ++iterator.index;
    item = *immediate;
    return 1;
}

// The next item as an owned word, none at the end. A list that shrank below the index gives
// the fetch's error and does not advance; an item without a word form gives its error after
// advancing, so the next call goes on with the following item. The caller holds the GIL.
Result<std::optional<values::Value>, VMError> seq_iter_next(SeqIter& iterator);

}  // namespace morvel::vm
