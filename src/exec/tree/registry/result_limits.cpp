#include "exec/tree/registry/result_limits.h"

#include "values/bigint_limits.h"

#include <cstdint>
#include <string>

namespace morvel::registry {
namespace {

// The VM's limit for one repeated sequence, in bytes.
constexpr std::uint64_t kMaxRepetitionBytes = std::uint64_t{1} << 31;

bool is_int(PyObject* object) { return PyLong_Check(object); }

// Bit length of |value|; saturates for a number whose length does not fit.
std::uint64_t bit_length(PyObject* value) {
    const std::size_t bits = _PyLong_NumBits(value);
    if (bits == static_cast<std::size_t>(-1)) {
        PyErr_Clear();
        return UINT64_MAX;
    }
    return bits;
}

// A non-negative int as a count, saturated at UINT64_MAX; none for a negative one.
bool as_count(PyObject* value, std::uint64_t& count) {
    if (_PyLong_Sign(value) < 0) return false;
    count = PyLong_AsUnsignedLongLong(value);
    if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        count = UINT64_MAX;
    }
    return true;
}

bool too_large(std::string_view text) {
    PyErr_SetString(PyExc_MemoryError, std::string(text).c_str());
    return false;
}

bool integer_too_large() { return too_large(values::bigint_error_text(values::BigIntError::TooLarge)); }

// Bytes per item of the sequences Python repeats item by item; 0 for any other object.
std::uint64_t repeated_item_size(PyObject* sequence) {
    if (PyUnicode_Check(sequence)) return PyUnicode_KIND(sequence);
    if (PyBytes_Check(sequence) || PyByteArray_Check(sequence)) return 1;
    if (PyList_Check(sequence) || PyTuple_Check(sequence)) return sizeof(PyObject*);
    return 0;
}

bool repetition_allowed(PyObject* sequence, PyObject* count) {
    const std::uint64_t item_size = repeated_item_size(sequence);
    std::uint64_t n = 0;
    if (item_size == 0 || !is_int(count) || !as_count(count, n) || n == 0) return true;
    const Py_ssize_t length = PyObject_Length(sequence);
    if (length < 0) {
        PyErr_Clear();
        return true;
    }
    const unsigned __int128 bytes = static_cast<unsigned __int128>(length) * n * item_size;
    if (bytes > kMaxRepetitionBytes) return too_large("repeated sequence too large");
    return true;
}

bool product_allowed(PyObject* a, PyObject* b) {
    if (is_int(a) && is_int(b)) {
        // Two numbers of one digit each multiply without a question.
        if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(a)) &&
            PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(b)))
            return true;
        if (!values::bits_after_mul(bit_length(a), bit_length(b))) return integer_too_large();
        return true;
    }
    return repetition_allowed(a, b) && repetition_allowed(b, a);
}

bool power_allowed(PyObject* base, PyObject* exponent) {
    std::uint64_t n = 0;
    // A negative exponent gives a float, which Python bounds itself.
    if (!is_int(base) || !is_int(exponent) || !as_count(exponent, n)) return true;
    if (!values::bits_after_pow(bit_length(base), n)) return integer_too_large();
    return true;
}

bool shift_allowed(PyObject* operand, PyObject* count) {
    std::uint64_t n = 0;
    // Python refuses a negative count itself.
    if (!is_int(operand) || !is_int(count) || !as_count(count, n)) return true;
    if (!values::bits_after_shift(bit_length(operand), n)) return integer_too_large();
    return true;
}

}  // namespace

bool result_size_allowed(OperatorFunction function, PyObject* a, PyObject* b) {
    switch (function) {
        case OperatorFunction::Mul: return product_allowed(a, b);
        case OperatorFunction::Pow: return power_allowed(a, b);
        case OperatorFunction::LShift: return shift_allowed(a, b);
        default: return true;
    }
}

void mark_arithmetic_overflow() {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return;
    PyObject* raised = PyErr_GetRaisedException();
    PyObject* names = Py_BuildValue("(sss)", "OverflowError", "ArithmeticError", "Exception");
    // The error raised stays the one the program sees, whether or not its names could be set.
    if (names == nullptr || PyObject_SetAttrString(raised, "_struct_mro", names) < 0) PyErr_Clear();
    Py_XDECREF(names);
    PyErr_SetRaisedException(raised);
}

}  // namespace morvel::registry
