// ClosureScope: the Python form of a function's captured variables. A dict of captured values
// (the very dict it was given, shared with every other holder) with an optional parent to fall
// back to, offering Scope's `_resolve` and `_set` so that Python code can chain scopes. The VM's
// closure records convert to it and back (closure_scope_conversion.h).
#pragma once

#include <Python.h>

#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::scope {

struct ClosureScope {
    py::Ref captured;  // a dict or a dict subclass
    py::Ref parent;    // empty: none

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(captured.get());
        Py_VISIT(parent.get());
        return 0;
    }
    void clear_references() {
        captured.reset();
        parent.reset();
    }
};

const py::ClassSpec& python_class(py::Tag<ClosureScope>);

// A new ClosureScope over `captured` (kept, not copied); `parent` null or None: none.
py::Ref make_closure_scope(PyObject* captured, PyObject* parent);

// The scope behind `object` when it is a ClosureScope, else null.
const ClosureScope* closure_scope_of(PyObject* object);

}  // namespace morvel::scope
