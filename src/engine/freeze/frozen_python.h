// Python objects to frozen values and back. Both directions stop at kMaxFrozenDepth levels,
// the depth the decoder accepts, so whatever freezes also thaws. The caller holds the GIL.
#pragma once

#include <Python.h>

#include "ir/binary_writer.h"
#include "ir/frozen_value.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::engine {

// None, bool, int (within 64 bits), float, str, bytes, list, tuple, dict, set and frozenset,
// subclasses included. Anything else is a TypeError "cannot freeze type '{}'"; a container
// that holds itself is a ValueError; nesting past the bound is a RecursionError; a container
// that changes size while it is read (through str() of a str subclass) is a RuntimeError.
py::PyResult<ir::FrozenValue> python_to_frozen(PyObject* object);

// The same conversion written straight into `out` in the compact binary form, the bytes that
// encode_frozen gives for python_to_frozen's tree, without building the tree. On failure `out`
// is left as it was.
py::PyResult<void> freeze_python_into(PyObject* object, ir::ByteBuffer& out);

// A new Python object for the tree. Sets come back as set, except where Python needs a
// hashable object (a dict key, a set element, or inside a tuple standing there): there they
// come back as frozenset, so a frozenset key survives the round trip.
py::PyResult<py::Ref> frozen_to_python(const ir::FrozenValue& node);

}  // namespace morvel::engine
