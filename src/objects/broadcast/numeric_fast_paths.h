// The numeric fast paths of broadcasts: an arithmetic or comparison symbol between every element
// of an exact list or tuple of ints and floats and one int, float or bool operand, computed in
// native arithmetic without a Python call per element. Results are exactly Python's: where the
// native answer could differ (an int result beyond 64 bits, division or modulo by zero, a power
// that overflows, an int too large for an exact comparison with a float) that element goes
// through Python's own number protocol, which also raises Python's errors. Anything else — a
// target that is not such a sequence, an element or operand of another type, a symbol without a
// fast path — declines, and the caller goes on with its general path. A map keeps the target's
// container kind; a filter keeps the original element objects.
#pragma once

#include "python/errors.h"
#include "python/ref.h"

#include <Python.h>

#include <optional>
#include <string_view>

namespace morvel::broadcast {

// None: declined. Otherwise the result or the Python error it raised.
using FastPathResult = std::optional<py::PyResult<py::Ref>>;

// `element symbol operand` for + - * / // % ** < <= > >= == !=.
FastPathResult broadcast_simd_map(PyObject* target, std::string_view symbol, PyObject* operand);
// The elements for which `element symbol operand` holds, for < <= > >= == !=.
FastPathResult broadcast_simd_filter(PyObject* target, std::string_view symbol, PyObject* operand);

}  // namespace morvel::broadcast
