/*
 * Translates operator text into enum values and applies those to Python objects. Both tables come
 * from one .def file, included twice with different macros, and a row's position is the numeric
 * value of its enumerator. Lookups go from text to enumerator, the name functions go back from
 * enumerator to row, and the two apply functions switch on the enumerator. A new operator
 * therefore needs a row in matching order and a case in its switch.
 */
#include "objects/broadcast/broadcast_symbols.h"

#include <array>

namespace morvel::broadcast {

namespace {

struct SymbolRow {
    std::string_view symbol;
    std::string_view function;
};

// The .def lists both kinds of operator, so both macros must be defined; the unary one expands to
// nothing here. The array takes its length from the rows left.
constexpr std::array kBinaryRows = {
#define MORVEL_BROADCAST_BINARY(name, symbol, function) SymbolRow{symbol, function},
#define MORVEL_BROADCAST_UNARY(name, symbol, function)
#include "objects/broadcast/broadcast_symbols.def"
#undef MORVEL_BROADCAST_BINARY
#undef MORVEL_BROADCAST_UNARY
};

constexpr std::array kUnaryRows = {
#define MORVEL_BROADCAST_BINARY(name, symbol, function)
#define MORVEL_BROADCAST_UNARY(name, symbol, function) SymbolRow{symbol, function},
#include "objects/broadcast/broadcast_symbols.def"
#undef MORVEL_BROADCAST_BINARY
#undef MORVEL_BROADCAST_UNARY
};

// The cast turns a row index into an enumerator, so a match in the third row yields the value 2.
// Text must match in full.
template <class E, size_t N>
std::optional<E> find_row(const std::array<SymbolRow, N>& rows, std::string_view text) {
    for (size_t i = 0; i < N; ++i)
        if (rows[i].symbol == text) return static_cast<E>(i);
    return std::nullopt;
}

// A null result means the C API call has already set an exception, which is passed on as it is.
py::PyResult<py::Ref> owned(PyObject* result) {
    if (result == nullptr) return py::error_already_set();
    return py::Ref::steal(result);
}

}  // namespace

std::optional<BinarySymbol> binary_symbol(std::string_view text) { return find_row<BinarySymbol>(kBinaryRows, text); }
// Independent of binary_symbol: text such as `-` is found in both tables, and the caller chooses
// by whether there is an operand.
std::optional<UnarySymbol> unary_symbol(std::string_view text) { return find_row<UnarySymbol>(kUnaryRows, text); }
// Indexes without a range check, so the value must be a real enumerator.
std::string_view symbol_text(BinarySymbol symbol) { return kBinaryRows[static_cast<size_t>(symbol)].symbol; }
std::string_view operator_function_name(BinarySymbol symbol) {
    return kBinaryRows[static_cast<size_t>(symbol)].function;
}
std::string_view operator_function_name(UnarySymbol symbol) { return kUnaryRows[static_cast<size_t>(symbol)].function; }

// Goes through Python's operator protocol, so reflected methods and overloads of user types apply.
// Order matters: for Sub, 10 and 3 give 7.
py::PyResult<py::Ref> apply_binary(BinarySymbol symbol, PyObject* left, PyObject* right) {
    switch (symbol) {
    case BinarySymbol::Add: return owned(PyNumber_Add(left, right));
    case BinarySymbol::Sub: return owned(PyNumber_Subtract(left, right));
    case BinarySymbol::Mul: return owned(PyNumber_Multiply(left, right));
    case BinarySymbol::TrueDiv: return owned(PyNumber_TrueDivide(left, right));
    case BinarySymbol::FloorDiv: return owned(PyNumber_FloorDivide(left, right));
    case BinarySymbol::Mod: return owned(PyNumber_Remainder(left, right));
    // Power takes three arguments; None stands for no modulus.
    case BinarySymbol::Pow: return owned(PyNumber_Power(left, right, Py_None));
    // A rich comparison may return any object, not just a bool, so filters test the truth of the
    // result themselves.
    case BinarySymbol::Lt: return owned(PyObject_RichCompare(left, right, Py_LT));
    case BinarySymbol::Le: return owned(PyObject_RichCompare(left, right, Py_LE));
    case BinarySymbol::Gt: return owned(PyObject_RichCompare(left, right, Py_GT));
    case BinarySymbol::Ge: return owned(PyObject_RichCompare(left, right, Py_GE));
    case BinarySymbol::Eq: return owned(PyObject_RichCompare(left, right, Py_EQ));
    case BinarySymbol::Ne: return owned(PyObject_RichCompare(left, right, Py_NE));
    case BinarySymbol::BitAnd: return owned(PyNumber_And(left, right));
    case BinarySymbol::BitOr: return owned(PyNumber_Or(left, right));
    case BinarySymbol::BitXor: return owned(PyNumber_Xor(left, right));
    case BinarySymbol::LShift: return owned(PyNumber_Lshift(left, right));
    case BinarySymbol::RShift: return owned(PyNumber_Rshift(left, right));
    }
    // Reached only with a value outside the enumerators handled above.
    return py::raise_internal_fault("unknown broadcast operator");
}

py::PyResult<py::Ref> apply_unary(UnarySymbol symbol, PyObject* operand) {
    switch (symbol) {
    case UnarySymbol::Neg: return owned(PyNumber_Negative(operand));
    case UnarySymbol::Pos: return owned(PyNumber_Positive(operand));
    case UnarySymbol::Invert: return owned(PyNumber_Invert(operand));
    case UnarySymbol::Abs: return owned(PyNumber_Absolute(operand));
    // Unlike the other cases, PyObject_Not returns an int: 1, 0, or -1 when the truth test raised.
    // The -1 must be caught first, since it would otherwise read as True. For operand 0 it returns
    // 1, giving True.
    case UnarySymbol::Not: {
        const int truth = PyObject_Not(operand);
        if (truth < 0) return py::error_already_set();
        return py::Ref::borrow(truth ? Py_True : Py_False);
    }
    }
    return py::raise_internal_fault("unknown broadcast operator");
}

}  // namespace morvel::broadcast
