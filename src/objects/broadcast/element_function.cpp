/*
 * Applies one broadcast operation to an element, with `kind_` choosing between a Python call, a
 * symbol's operator and a truth test; a Python error comes back as the result.
 */
#include "objects/broadcast/element_function.h"

namespace morvel::broadcast {

py::PyResult<py::Ref> ElementFunction::operator()(PyObject* element) const {
    switch (kind_) {
    case Kind::Call: {
        PyObject* result = PyObject_CallOneArg(callable_, element);
        if (result == nullptr) return py::error_already_set();
        return py::Ref::steal(result);
    }
    case Kind::Binary: return apply_binary(binary_, element, operand_);
    case Kind::Unary: return apply_unary(unary_, element);
    case Kind::And:
    case Kind::Or: {
        const int truth = PyObject_IsTrue(element);
        if (truth < 0) return py::error_already_set();
        // The result is one of the two objects, not a bool: `x and 0` gives x when x is falsy,
        // otherwise 0.
        const bool keep_element = kind_ == Kind::And ? truth == 0 : truth != 0;
        return py::Ref::borrow(keep_element ? element : operand_);
    }
    }
    return py::raise_internal_fault("unknown broadcast element function");
}

}  // namespace morvel::broadcast
