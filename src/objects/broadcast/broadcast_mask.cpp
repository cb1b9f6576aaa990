// Boolean masks: a list or tuple of exactly-bool elements that selects the target's elements at
// its true positions.
#include "objects/broadcast/broadcast.h"
#include "objects/broadcast/broadcast_support.h"

#include <string>

namespace morvel::broadcast {

py::PyResult<bool> is_bool_mask(PyObject* candidate) {
    if (!PyList_Check(candidate) && !PyTuple_Check(candidate)) return false;
    // An int is refused even when it equals a bool: [1, 0] is no mask. The loop ends at the first
    // element that fails.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(candidate); ++i)
        if (!PyBool_Check(PySequence_Fast_GET_ITEM(candidate, i))) return false;
    return true;
}

// Checks the mask itself, so callers may pass any object; the size and item macros below need a
// list or tuple. Target (4, 5, 6) with mask [True, False, True] gives (4, 6).
py::PyResult<py::Ref> broadcast_mask_select(PyObject* target, PyObject* mask) {
    MORVEL_TRY_ASSIGN(bool is_mask, is_bool_mask(mask));
    if (!is_mask) return py::raise(PyExc_TypeError, "Mask must be a list or tuple of booleans");
    py::Ref items;
    if (PyList_Check(target) || PyTuple_Check(target)) {
        items = py::Ref::borrow(target);
    } else {
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(target));
        if (!iterator) {
            PyErr_Clear();
            return py::raise_format(PyExc_TypeError, "Cannot filter %s with boolean mask", Py_TYPE(target)->tp_name);
        }
        // The length must be known before anything is selected, so the iterator is drained first.
        // There is no scalar test here, so "abc" is split into characters and the result is a
        // list.
        items = py::Ref::steal(PySequence_List(iterator.get()));
        if (!items) return py::error_already_set();
    }
    const Py_ssize_t target_size = PySequence_Fast_GET_SIZE(items.get());
    const Py_ssize_t mask_size = PySequence_Fast_GET_SIZE(mask);
    if (target_size != mask_size)
        return py::raise_format(PyExc_ValueError, "Mask size mismatch: target has %zd elements, mask has %zd",
                                target_size, mask_size);
    py::Ref kept = py::Ref::steal(PyList_New(0));
    if (!kept) return py::error_already_set();
    // `items` may be the caller's own list, so its current size bounds each read.
    for (Py_ssize_t i = 0; i < target_size && i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
        // True is a singleton, so comparing pointers is enough.
        if (PySequence_Fast_GET_ITEM(mask, i) != Py_True) continue;
        if (PyList_Append(kept.get(), PySequence_Fast_GET_ITEM(items.get(), i)) < 0) return py::error_already_set();
    }
    return as_container_of(target, std::move(kept));
}

}  // namespace morvel::broadcast
