// BigInt nodes and Python ints: the decimal payload goes through GNU MP and the hexadecimal
// form, which Python converts without its limit on decimal digits.
#pragma once

#include <Python.h>

#include <string>

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::ir {

// The Python int of a BigInt payload (canonical decimal digits).
py::Ref python_int_from_decimal(const std::string& digits);

// The decimal digits of a Python int, with a leading "-" when negative.
py::PyResult<std::string> decimal_of_python_int(PyObject* number);

}  // namespace morvel::ir
