// Deep maps and filters. A value whose type is named int, str, bool, float or NoneType is one
// element, never a collection; exact types are recognised by pointer, other types by the name
// (a str subclass has another name and is iterated).
#include "objects/broadcast/broadcast.h"
#include "objects/broadcast/broadcast_support.h"
#include "python/stack_guard.h"

namespace morvel::broadcast {

namespace {

// Each level of nesting is one native level (Python's recursion limit and the stack left), so a
// list that contains itself ends with RecursionError instead of exhausting the native stack.
class [[nodiscard]] NestingLevel {
public:
    NestingLevel() : level_(" in a broadcast") {}
    bool entered() const { return level_.entered(); }

private:
    py::NativeLevel level_;
};

py::PyResult<py::Ref> map_value(PyObject* target, const ElementFunction& function);

// Maps the items of an exact list or tuple into a new container of the same kind.
py::PyResult<py::Ref> map_sequence(PyObject* target, const ElementFunction& function, bool as_tuple) {
    py::Ref result = py::Ref::steal(PyList_New(0));
    if (!result) return py::error_already_set();
    // The list is read again each round: the function may change it.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(target); ++i) {
        py::Ref item = py::Ref::borrow(PySequence_Fast_GET_ITEM(target, i));
        MORVEL_TRY_ASSIGN(py::Ref mapped, map_value(item.get(), function));
        if (PyList_Append(result.get(), mapped.get()) < 0) return py::error_already_set();
    }
    if (!as_tuple) return result;
    return owned_or_error(PyList_AsTuple(result.get()));
}

py::PyResult<py::Ref> map_value(PyObject* target, const ElementFunction& function) {
    MORVEL_TRY_ASSIGN(bool scalar, is_scalar(target));
    if (scalar) return function(target);
    const NestingLevel level;
    if (!level.entered()) return py::error_already_set();
    if (PyList_CheckExact(target)) return map_sequence(target, function, false);
    if (PyTuple_CheckExact(target)) return map_sequence(target, function, true);
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(target));
    if (!iterator) {
        PyErr_Clear();
        return function(target);
    }
    py::Ref result = py::Ref::steal(PyList_New(0));
    if (!result) return py::error_already_set();
    while (PyObject* raw = PyIter_Next(iterator.get())) {
        py::Ref item = py::Ref::steal(raw);
        MORVEL_TRY_ASSIGN(py::Ref mapped, map_value(item.get(), function));
        if (PyList_Append(result.get(), mapped.get()) < 0) return py::error_already_set();
    }
    if (PyErr_Occurred()) return py::error_already_set();
    return result;
}

py::PyResult<py::Ref> keep_if(PyObject* element, const ElementFunction& condition, PyObject* kept) {
    MORVEL_TRY_ASSIGN(py::Ref verdict, condition(element));
    const int truth = PyObject_IsTrue(verdict.get());
    if (truth < 0) return py::error_already_set();
    if (truth != 0 && PyList_Append(kept, element) < 0) return py::error_already_set();
    return py::Ref();
}

}  // namespace

py::PyResult<py::Ref> broadcast_map(PyObject* target, const ElementFunction& function) {
    return map_value(target, function);
}

py::PyResult<py::Ref> broadcast_map(PyObject* target, PyObject* callable) {
    if (PyCallable_Check(callable) == 0) return py::raise(PyExc_TypeError, "Broadcast operator must be callable");
    return map_value(target, ElementFunction::call(callable));
}

py::PyResult<py::Ref> broadcast_filter(PyObject* target, const ElementFunction& condition) {
    py::Ref kept = py::Ref::steal(PyList_New(0));
    if (!kept) return py::error_already_set();
    MORVEL_TRY_ASSIGN(bool scalar, is_scalar(target));
    if (scalar) {
        MORVEL_TRY(keep_if(target, condition, kept.get()));
        return kept;
    }
    if (PyList_Check(target) || PyTuple_Check(target)) {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(target); ++i) {
            py::Ref item = py::Ref::borrow(PySequence_Fast_GET_ITEM(target, i));
            MORVEL_TRY(keep_if(item.get(), condition, kept.get()));
        }
    } else {
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(target));
        if (!iterator) {
            PyErr_Clear();
            MORVEL_TRY(keep_if(target, condition, kept.get()));
            return kept;
        }
        while (PyObject* raw = PyIter_Next(iterator.get())) {
            py::Ref item = py::Ref::steal(raw);
            MORVEL_TRY(keep_if(item.get(), condition, kept.get()));
        }
        if (PyErr_Occurred()) return py::error_already_set();
    }
    return as_container_of(target, std::move(kept));
}

py::PyResult<py::Ref> broadcast_filter(PyObject* target, PyObject* condition) {
    if (PyCallable_Check(condition) == 0) return py::raise(PyExc_TypeError, "Filter condition must be callable");
    return broadcast_filter(target, ElementFunction::call(condition));
}

}  // namespace morvel::broadcast
