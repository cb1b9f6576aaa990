// SeqIter: the iterator of loops over Python lists and tuples. It walks the sequence by index,
// so no Python iterator protocol runs per item, and visits at most the items the sequence had
// when the loop began. It is a Python class only so that it can live on the operand stack as an
// object handle; it is not placed in the module and Python code cannot make one.
#pragma once

#include "base/result.h"
#include "python/binding.h"
#include "runtime/vm_error.h"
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
SeqIter* as_seq_iter(PyObject* object);

// The next item as an owned word, none at the end. A list that shrank below the index gives
// the fetch's error and does not advance; an item without a word form gives its error after
// advancing, so the next call goes on with the following item. The caller holds the GIL.
Result<std::optional<values::Value>, VMError> seq_iter_next(SeqIter& iterator);

}  // namespace morvel::vm
