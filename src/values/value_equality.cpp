/*
 * Decides equality for identical words, nil, bools and numbers, and answers Undecided for what it
 * leaves to the caller. The order of the tests matters, as later branches rely on kinds ruled out
 * earlier.
 */
#include "values/value_equality.h"

#include "values/bigint.h"
#include "values/complex_block.h"

namespace morvel::values {
namespace {

NumericEquality decided(bool equal) { return equal ? NumericEquality::Equal : NumericEquality::NotEqual; }

bool is_number(Value v) { return v.is_int() || v.is_double() || v.is_bigint() || v.is_complex(); }

// Precondition: is_number(v), as whatever is neither complex nor double goes to integer_to_double.
ComplexParts as_complex(Value v) {
    if (v.is_complex()) return complex_parts(v);
    if (v.is_double()) return {v.as_double(), 0.0};
    return {integer_to_double(v), 0.0};
}

}  // namespace

NumericEquality values_equal_numeric(Value a, Value b) {
    // A float is never decided by its word: NaN is not equal to itself.
    if (a.is_boxed() && a.bits == b.bits && !a.is_py_object()) return NumericEquality::Equal;
    // Compares tags, so an unbound local equals a stored None although their bits differ.
    if (a.is_nil()) return decided(b.is_nil());
    if (b.is_nil()) return NumericEquality::NotEqual;
    if (a.is_int() && b.is_int()) return decided(a.as_int() == b.as_int());
    // 1 == True is left to Python.
    if ((a.is_int() && b.is_bool()) || (a.is_bool() && !b.is_bool())) return NumericEquality::Undecided;
    if (a.is_bool() && b.is_bool()) return decided(a.as_bool() == b.as_bool());
    // A real operand gets imaginary part 0, so 2 and 2+0j both become (2, 0) and are equal.
    if (a.is_complex() || b.is_complex()) {
        if (!is_number(a) || !is_number(b)) return NumericEquality::Undecided;
        ComplexParts x = as_complex(a);
        ComplexParts y = as_complex(b);
        return decided(x.real == y.real && x.imag == y.imag);
    }
    if (a.is_bigint() || b.is_bigint()) {
        if (!is_integer(a) || !is_integer(b)) return NumericEquality::Undecided;
        return decided(integer_compare(a, b) == 0);
    }
    bool a_real = a.is_int() || a.is_double();
    bool b_real = b.is_int() || b.is_double();
    if (a_real && b_real) {
        // Small ints have at most 47 bits and convert to double exactly: 3 equals 3.0.
        double x = a.is_int() ? static_cast<double>(a.as_int()) : a.as_double();
        double y = b.is_int() ? static_cast<double>(b.as_int()) : b.as_double();
        return decided(x == y);
    }
    // A Python object compared with itself also ends here, because the identity test skips it.
    return NumericEquality::Undecided;
}

}  // namespace morvel::values
