// The function a broadcast applies to each element: a Python callable, or an operator bound to
// its operand (`x + 2`, `x and 0`) or applied alone (`abs(x)`). The bound forms stand in for the
// one-argument lambdas a broadcast would otherwise build around an operator: they give the same
// results without compiling anything or calling back into Python per element.
#pragma once

#include "objects/broadcast/broadcast_symbols.h"

#include <Python.h>

#include <cstdint>

namespace morvel::broadcast {

class ElementFunction {
public:
    // All objects are borrowed and must outlive the function.
    static ElementFunction call(PyObject* callable) { return ElementFunction(Kind::Call, callable, nullptr); }
    static ElementFunction binary(BinarySymbol symbol, PyObject* operand) {
        ElementFunction f(Kind::Binary, nullptr, operand);
        f.binary_ = symbol;
        return f;
    }
    static ElementFunction unary(UnarySymbol symbol) {
        ElementFunction f(Kind::Unary, nullptr, nullptr);
        f.unary_ = symbol;
        return f;
    }
    // `x and operand`, `x or operand`.
    static ElementFunction logical_and(PyObject* operand) { return ElementFunction(Kind::And, nullptr, operand); }
    static ElementFunction logical_or(PyObject* operand) { return ElementFunction(Kind::Or, nullptr, operand); }

    py::PyResult<py::Ref> operator()(PyObject* element) const;

private:
    enum class Kind : uint8_t { Call, Binary, Unary, And, Or };
    ElementFunction(Kind kind, PyObject* callable, PyObject* operand)
        : kind_(kind), callable_(callable), operand_(operand) {}

    Kind kind_;
    BinarySymbol binary_ = BinarySymbol::Add;
    UnarySymbol unary_ = UnarySymbol::Neg;
    PyObject* callable_;
    PyObject* operand_;
};

}  // namespace morvel::broadcast
