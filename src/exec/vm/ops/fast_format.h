// format(conversion(value), spec) made by the VM itself for the words f-strings format most:
// small ints, floats, bools, nil and exact Python strs, with or without a common format spec.
// Digits come from the same routines Python's own int and float formatting use (decimal
// digits of the integer, PyOS_double_to_string for floats), and the padding, sign, grouping and
// alignment follow the mini-language, so the text is the one Python's format() gives. Whatever
// is not covered (other objects, str subclasses, big integers, rarer specs) is left to the
// caller's Python path, which also reports every malformed spec with Python's own message.
#pragma once

#include "exec/vm/ops/string_format.h"
#include "values/value.h"

#include <Python.h>

namespace morvel::vm::ops {

// A new str, or null. Null with a Python exception set is a failure (memory); null without one
// means the VM does not cover this value and spec. `spec` is a str or null for none; the caller
// holds the GIL.
PyObject* fast_format(values::Value value, FormatConversion conversion, PyObject* spec);

// str() of an int, float, bool or nil word (their str is their repr and their format() with the
// empty spec); null for other words, or with a Python exception set on failure.
PyObject* scalar_text(values::Value value);

}  // namespace morvel::vm::ops
