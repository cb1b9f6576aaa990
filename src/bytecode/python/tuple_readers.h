// Readers of Python tuples for engine code that reports VM errors rather than raising: a tuple
// check and one typed read of an item. Every failure, of the indexing or of the conversion, is
// RuntimeError whose text is the Python exception's display form ("{qualified type name}:
// {str()}"), and no exception is left set. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "python/ref.h"
#include "runtime/vm_error.h"

#include <Python.h>

#include <cstdint>
#include <string>

namespace morvel::compiler {

// The object itself when it is a tuple or a subclass; else RuntimeError "'{}' object is not an
// instance of 'tuple'" with its type's qualified name.
Result<PyObject*, vm::VMError> py_downcast_tuple(PyObject* object);

// Item `index` (an index past the end is Python's IndexError) as a bool: it must be True or False.
Result<bool, vm::VMError> py_tuple_item_bool(PyObject* tuple, Py_ssize_t index);

// Item `index` as an unsigned 64-bit integer (an int, or what the index protocol makes one).
Result<uint64_t, vm::VMError> py_tuple_item_usize(PyObject* tuple, Py_ssize_t index);

// Item `index`, a new reference.
Result<py::Ref, vm::VMError> py_tuple_item_object(PyObject* tuple, Py_ssize_t index);

// Item 0 as UTF-8 text: it must be a str.
Result<std::string, vm::VMError> py_tuple_item_string(PyObject* tuple);

}  // namespace morvel::compiler
