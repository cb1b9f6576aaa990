/*
 * Makes the iterator over a Python list or tuple and takes its general step, turning the item at
 * the index into a VM word. The sequence's kind and length are fixed at creation, and each step
 * checks the sequence's present size again before reading from it.
 */
#include "exec/vm/seq_iter.h"

#include "runtime/python_values.h"

namespace morvel::vm {

const py::ClassSpec& python_class(py::Tag<SeqIter>) {
    static const py::ClassSpec spec{
        .name = "SeqIter",
        .module = "morvel._zolt",
        .doc = "Iterator over list/tuple values without Python-level `next()` calls.",
    };
    return spec;
}

// Anything that is not a tuple is read as a list with no check, so the caller must pass one or the
// other.
py::Ref seq_iter_new(PyObject* sequence) {
    const bool is_tuple = PyTuple_Check(sequence);
    // A list of 3 items that the loop body appends to still gives 3 items.
    const Py_ssize_t length = is_tuple ? PyTuple_GET_SIZE(sequence) : PyList_GET_SIZE(sequence);
    return py::make_instance<SeqIter>(SeqIter{py::Ref::borrow(sequence), 0, static_cast<uint64_t>(length), is_tuple});
}

Result<std::optional<values::Value>, VMError> seq_iter_next(SeqIter& iterator) {
    // The end is a successful result holding no value, so an empty sequence ends on the first
    // call.
    if (iterator.index >= iterator.length) return std::optional<values::Value>();
    PyObject* sequence = iterator.sequence.get();
    const auto at = static_cast<Py_ssize_t>(iterator.index);
    PyObject* item;  // borrowed
    if (iterator.is_tuple) {
        item = at < PyTuple_GET_SIZE(sequence) ? PyTuple_GET_ITEM(sequence, at) : nullptr;
    } else {
        // A list that shrank meanwhile gives PyList_GetItem's own IndexError.
        item = at < PyList_GET_SIZE(sequence) ? PyList_GET_ITEM(sequence, at) : PyList_GetItem(sequence, at);
    }
    if (item == nullptr) {
        // A null from the tuple branch comes with no Python exception, so the error is made here;
        // PyList_GetItem has set its own.
        if (PyErr_Occurred() == nullptr) return err(VMError::index_error("sequence index out of range"));
        return err(take_python_error());
    }
    ++iterator.index;
    // Only items with no immediate form go on to the conversion that can fail.
    if (auto immediate = immediate_from_python(item)) return std::optional<values::Value>(*immediate);
    auto word = value_from_python(item);
    if (!word) return err(std::move(word).error());
    return std::optional<values::Value>(*word);
}

}  // namespace morvel::vm
