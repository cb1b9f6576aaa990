// Attribute and item access on the Python forms of words, as the hosts provide them: the words
// are only read, results come back as words the caller owns, and a raised exception becomes the
// VM error of its kind (py_err_to_vm_error: "IndexError: list index out of range" is an
// IndexError); a missing attribute also gets the closest name dir() lists as a hint. The caller
// holds the GIL.
#pragma once

#include "base/result.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <Python.h>

#include <string_view>

namespace morvel::vm::ops {

Result<values::Value, VMError> python_get_attr(values::Value object, std::string_view name);
// python_get_attr on a receiver already in its Python form (borrowed).
Result<values::Value, VMError> python_object_get_attr(PyObject* receiver, std::string_view name);
// Takes the exception of a failed attribute look-up on `receiver`: an AttributeError with the
// closest name as a hint, any other exception as the error of its kind.
VMError attribute_lookup_error(PyObject* receiver, std::string_view name);
Result<void, VMError> python_set_attr(values::Value object, std::string_view name, values::Value value);
Result<values::Value, VMError> python_get_item(values::Value object, values::Value key);
// python_get_item on a receiver already in its Python form (borrowed).
Result<values::Value, VMError> python_object_get_item(PyObject* receiver, values::Value key);
Result<void, VMError> python_set_item(values::Value object, values::Value key, values::Value value);

}  // namespace morvel::vm::ops
