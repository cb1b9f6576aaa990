/*
 * Computes the VM's binary arithmetic, unary minus and the operand check for unary plus, staying
 * out of Python wherever both operands are numbers it handles. An operation first sorts its
 * operands into kinds: a complex operand makes the arithmetic complex, two integers stay exact,
 * and what is left is worked in doubles. Small ints are tried in 64-bit machine arithmetic first,
 * and GNU MP takes over when a result does not fit. Each step answers with a value, an error, or
 * an empty optional that means the pair is not handled here. Only the empty answer sends
 * arithmetic on to the host's operator; an error ends the operation at once.
 */
#include "exec/vm/ops/arithmetic.h"

#include "exec/vm/ops/numeric_kinds.h"
#include "exec/vm/ops/op_errors.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "values/bigint_limits.h"
#include "values/integer_true_division.h"
#include "values/value_ops.h"

#include <Python.h>

#include <bit>
#include <cmath>

namespace morvel::vm::ops {

using detail::IntegerOperand;
using detail::Mpz;
using detail::NumericKind;
using values::ComplexParts;
using values::Value;

namespace {

// arithmetic casts one enum to the other by number, so a reordering of either would silently run a
// different operator. Only these two positions are checked; the operators between them must be
// kept in step by hand.
static_assert(static_cast<uint8_t>(ArithmeticOp::Div) == static_cast<uint8_t>(HostOperator::TrueDiv) &&
              static_cast<uint8_t>(ArithmeticOp::Pow) == static_cast<uint8_t>(HostOperator::Pow));

using Outcome = Result<std::optional<Value>, VMError>;

// The optional inside the result separates "no numeric answer" from failure: not_numeric is a
// success without a value, and callers must test for it before they read one.
Outcome done(Value v) { return std::optional<Value>(v); }
Outcome not_numeric() { return std::optional<Value>(); }
Outcome zero_division(const char* text) { return err(VMError::zero_division(text)); }

Outcome real(double d) { return done(Value::from_double(d)); }

// A number as a float operand; a big integer beyond the double range has none.
Result<double, VMError> float_operand(Value v) {
    double d = detail::real_to_double(v);
    // Only a big integer is tested, because an infinity held by a float operand is a legitimate
    // value and must pass through.
    if (v.is_bigint() && std::isinf(d)) return err(overflow_error("int too large to convert to float"));
    return d;
}

// A real operand becomes a complex one with imaginary part 0.0. It goes through float_operand, so
// a big integer beyond the double range fails here too, even when the other operand is complex.
Result<ComplexParts, VMError> complex_of(Value v) {
    if (v.is_complex()) return values::complex_parts(v);
    double real_part = 0.0;
    MORVEL_TRY_ASSIGN(real_part, float_operand(v));
    return ComplexParts{real_part, 0.0};
}
Outcome complex_result(double re, double im) { return done(values::complex_new(re, im)); }

// --- + - * ------------------------------------------------------------------------------

Outcome integer_add_sub_mul(ArithmeticOp op, Value a, Value b) {
    if (a.is_int() && b.is_int()) {
        int64_t x = a.as_int();
        int64_t y = b.as_int();
        // 47-bit operands cannot overflow a 64-bit sum or difference.
        if (op == ArithmeticOp::Add) return done(values::value_from_i64(x + y));
        if (op == ArithmeticOp::Sub) return done(values::value_from_i64(x - y));
        // A product may need more than 64 bits: 2^30 * 2^30 = 2^60 is finished here, while 2^40 *
        // 2^40 = 2^80 overflows and falls through to GNU MP below, which starts again from the
        // untouched operands.
        int64_t product = 0;
        if (!__builtin_mul_overflow(x, y, &product)) return done(values::value_from_i64(product));
    }
    IntegerOperand x(a);
    IntegerOperand y(b);
    Mpz r;
    switch (op) {
        case ArithmeticOp::Add: mpz_add(r.get(), x.get(), y.get()); break;
        case ArithmeticOp::Sub: mpz_sub(r.get(), x.get(), y.get()); break;
        default: {
            // The size of the product is judged from the operands' bit lengths before the
            // multiplication, so an oversized result is refused without being computed.
            auto bits = values::bits_after_mul(mpz_sizeinbase(x.get(), 2), mpz_sizeinbase(y.get(), 2));
            if (!bits) return err(integer_too_large_error());
            mpz_mul(r.get(), x.get(), y.get());
        }
    }
    return done(r.take_word());
}

Outcome complex_add_sub_mul(ArithmeticOp op, ComplexParts x, ComplexParts y) {
    switch (op) {
        case ArithmeticOp::Add: return complex_result(x.real + y.real, x.imag + y.imag);
        case ArithmeticOp::Sub: return complex_result(x.real - y.real, x.imag - y.imag);
        // Mul is the default case: (1+2j) * (3+4j) gives 3 - 8 = -5 and 4 + 6 = 10.
        default: return complex_result(x.real * y.real - x.imag * y.imag, x.real * y.imag + x.imag * y.real);
    }
}

Outcome add_sub_mul(ArithmeticOp op, Value a, Value b, NumericKind ka, NumericKind kb) {
    if (ka == NumericKind::Complex || kb == NumericKind::Complex) {
        ComplexParts x{};
        ComplexParts y{};
        MORVEL_TRY_ASSIGN(x, complex_of(a));
        MORVEL_TRY_ASSIGN(y, complex_of(b));
        return complex_add_sub_mul(op, x, y);
    }
    // This test must come before the conversion to double, which would round large integers and
    // reject those beyond the double range.
    if (detail::is_integer_kind(ka) && detail::is_integer_kind(kb)) return integer_add_sub_mul(op, a, b);
    double x = 0.0;
    double y = 0.0;
    MORVEL_TRY_ASSIGN(x, float_operand(a));
    MORVEL_TRY_ASSIGN(y, float_operand(b));
    switch (op) {
        case ArithmeticOp::Add: return real(x + y);
        case ArithmeticOp::Sub: return real(x - y);
        default: return real(x * y);
    }
}

// --- / -----------------------------------------------------------------------------------

Outcome true_divide(Value a, Value b, NumericKind ka, NumericKind kb) {
    if (ka == NumericKind::Complex || kb == NumericKind::Complex) {
        ComplexParts x{};
        ComplexParts y{};
        MORVEL_TRY_ASSIGN(x, complex_of(a));
        MORVEL_TRY_ASSIGN(y, complex_of(b));
        double d = y.real * y.real + y.imag * y.imag;
        if (d == 0.0) return zero_division("division by zero");
        // Numerator and denominator are both multiplied by the conjugate of y, which makes the
        // denominator the real number d. For (1+2j) / (3+4j), d is 25 and the parts are 11/25 =
        // 0.44 and 2/25 = 0.08.
        return complex_result((x.real * y.real + x.imag * y.imag) / d, (x.imag * y.real - x.real * y.imag) / d);
    }
    if (detail::is_integer_kind(ka) && detail::is_integer_kind(kb)) {
        if (values::integer_is_zero(b)) return zero_division("division by zero");
        // The quotient is taken from the integers themselves, not from two converted doubles, so
        // operands too large for a double can still have a float quotient. No value means that the
        // quotient itself is out of range.
        std::optional<double> quotient = values::integer_true_divide(a, b);
        if (!quotient) return err(overflow_error("integer division result too large for a float"));
        return real(*quotient);
    }
    double x = 0.0;
    double y = 0.0;
    MORVEL_TRY_ASSIGN(x, float_operand(a));
    MORVEL_TRY_ASSIGN(y, float_operand(b));
    // The comparison also catches -0.0.
    if (y == 0.0) return zero_division("division by zero");
    return real(x / y);
}

// --- // and % -----------------------------------------------------------------------------

Outcome integer_floor_div_mod(ArithmeticOp op, Value a, Value b) {
    if (values::integer_is_zero(b)) return zero_division("integer division or modulo by zero");
    if (a.is_int() && b.is_int()) {
        int64_t x = a.as_int();
        int64_t y = b.as_int();
        int64_t q = x / y;
        int64_t r = x % y;
        // C++ division truncates toward zero, while the result here is floored, so a nonzero
        // remainder whose sign differs from the divisor's moves the quotient down by one and adds
        // the divisor to the remainder. For -7 and 2, q = -3 and r = -1 become -4 and 1; for 7 and
        // -2, q = -3 and r = 1 become -4 and -1.
        bool adjust = r != 0 && ((r < 0) != (y < 0));
        if (op == ArithmeticOp::FloorDiv) return done(values::value_from_i64(adjust ? q - 1 : q));
        // The adjusted remainder is smaller in magnitude than the divisor, itself a small int, so
        // it needs no range check.
        return done(Value::small_int(adjust ? r + y : r));
    }
    IntegerOperand x(a);
    IntegerOperand y(b);
    Mpz r;
    // The fdiv functions round toward negative infinity, so big operands follow the same sign rule
    // as the small path above.
    if (op == ArithmeticOp::FloorDiv)
        mpz_fdiv_q(r.get(), x.get(), y.get());
    else
        mpz_fdiv_r(r.get(), x.get(), y.get());
    return done(r.take_word());
}

Outcome float_floor_div_mod(ArithmeticOp op, Value a, Value b) {
    // The plain conversion is enough because floor_div_mod lets only floats and small ints
    // through; a big integer would need the range check of float_operand.
    double x = detail::real_to_double(a);
    double y = detail::real_to_double(b);
    if (y == 0.0)
        return zero_division(op == ArithmeticOp::FloorDiv ? "float floor division by zero" : "float modulo by zero");
    double q = std::floor(x / y);
    return real(op == ArithmeticOp::FloorDiv ? q : x - y * q);
}

Outcome floor_div_mod(ArithmeticOp op, Value a, Value b, NumericKind ka, NumericKind kb) {
    if (detail::is_integer_kind(ka) && detail::is_integer_kind(kb)) return integer_floor_div_mod(op, a, b);
    // A float paired with a big integer, and any pair with a complex operand, is left out on
    // purpose of this test and gets the empty answer, so arithmetic passes it to the host.
    bool float_pair = (ka == NumericKind::Float && (kb == NumericKind::Float || kb == NumericKind::Int)) ||
                      (ka == NumericKind::Int && kb == NumericKind::Float);
    if (float_pair) return float_floor_div_mod(op, a, b);
    return not_numeric();
}

// --- ** ----------------------------------------------------------------------------------

Outcome complex_power(ComplexParts x, ComplexParts y) {
    // The zero exponent is tested first, so 0 ** 0 is 1. A zero base has to be settled before the
    // general formula, which takes the logarithm of its modulus.
    if (y.real == 0.0 && y.imag == 0.0) return complex_result(1.0, 0.0);
    if (x.real == 0.0 && x.imag == 0.0) {
        if (y.real > 0.0 && y.imag == 0.0) return complex_result(0.0, 0.0);
        return zero_division("0.0 to a negative or complex power");
    }
    // With x written as e^(l + t*i), the power is e^((l + t*i) * y): m is the modulus of the
    // result and p its angle. For 1j ** 2, t is pi/2 and l is 0, so m is 1 and p is pi, which
    // gives -1 with a tiny rounding error in the imaginary part.
    double t = std::atan2(x.imag, x.real);
    double l = std::log(std::sqrt(x.real * x.real + x.imag * x.imag));
    double m = std::exp(l * y.real - y.imag * t);
    double p = y.real * t + l * y.imag;
    return complex_result(m * std::cos(p), m * std::sin(p));
}

// IEEE pow, except that a result beyond the double range from finite operands is an
// OverflowError, as in Python, never an infinity that later arithmetic turns into nan.
Outcome float_power(Value a, Value b) {
    double x = 0.0;
    double y = 0.0;
    MORVEL_TRY_ASSIGN(x, float_operand(a));
    MORVEL_TRY_ASSIGN(y, float_operand(b));
    double r = std::pow(x, y);
    // Thus 10.0 ** 400 is an error, while an infinite operand may still give an infinite result.
    if (std::isinf(r) && std::isfinite(x) && std::isfinite(y) && x != 0.0)
        return err(overflow_error("(34, 'Numerical result out of range')"));
    return real(r);
}

// An exponent too large for GNU MP has an exact answer for the bases 0, 1 and -1 only; every
// other base would outgrow the integer size limit.
Outcome huge_power(Value a, bool odd_exponent) {
    // The exponent must be positive, as both callers ensure: base 0 is returned as it is, which
    // would be wrong for exponent 0.
    if (a.is_int() && a.as_int() >= -1 && a.as_int() <= 1) {
        int64_t base = a.as_int();
        return done(Value::small_int(base == -1 && !odd_exponent ? 1 : base));
    }
    return err(integer_too_large_error());
}

// Exponents from 2^32 on only for the bases huge_power answers; below that GNU MP, within the
// size limit.
Outcome big_power(Value a, int64_t exponent) {
    // The exponent must not be negative. The bound also makes the cast for mpz_pow_ui lossless
    // where unsigned long has only 32 bits.
    if (exponent >= (int64_t{1} << 32)) return huge_power(a, (exponent & 1) != 0);
    IntegerOperand base(a);
    // mpz_sizeinbase reports one bit for zero, so a zero base is given its length of 0 by hand.
    uint64_t base_bits = mpz_sgn(base.get()) == 0 ? 0 : mpz_sizeinbase(base.get(), 2);
    if (!values::bits_after_pow(base_bits, static_cast<uint64_t>(exponent))) return err(integer_too_large_error());
    Mpz r;
    mpz_pow_ui(r.get(), base.get(), static_cast<unsigned long>(exponent));
    return done(r.take_word());
}

// Square-and-multiply in 64 bits; nothing when a step overflows.
std::optional<int64_t> small_power(int64_t base, uint64_t exponent) {
    // For 3 ** 10 the base runs through 3, 9, 81 and 6561 while the exponent's bits are read from
    // the lowest; the bits set for 9 and 6561 give 59049.
    int64_t result = 1;
    while (true) {
        if ((exponent & 1) != 0 && __builtin_mul_overflow(result, base, &result)) return std::nullopt;
        exponent >>= 1;
        // Leaving before the next squaring matters: that square would not be used, yet its
        // overflow would discard a result that fits, as with 2^40 ** 1.
        if (exponent == 0) return result;
        if (__builtin_mul_overflow(base, base, &base)) return std::nullopt;
    }
}

Outcome power(Value a, Value b, NumericKind ka, NumericKind kb) {
    if (ka == NumericKind::Complex || kb == NumericKind::Complex) {
        ComplexParts x{};
        ComplexParts y{};
        MORVEL_TRY_ASSIGN(x, complex_of(a));
        MORVEL_TRY_ASSIGN(y, complex_of(b));
        return complex_power(x, y);
    }
    if (kb == NumericKind::Big && detail::is_integer_kind(ka)) {
        // A negative exponent gives a float, as 2 ** -1 gives 0.5 on the small path below.
        if (mpz_sgn(values::bigint_mpz(b)) < 0) return float_power(a, b);
        return huge_power(a, mpz_odd_p(values::bigint_mpz(b)) != 0);
    }
    if (kb == NumericKind::Int && detail::is_integer_kind(ka)) {
        int64_t exponent = b.as_int();
        if (exponent < 0) return float_power(a, b);
        // Beyond exponent 64 only the bases 0, 1 and -1 stay within 64 bits, so trying is
        // pointless for the rest. A result that fits 64 bits but not a small int, such as 2 ** 50,
        // is computed again by big_power.
        if (ka == NumericKind::Int && exponent <= 64) {
            auto r = small_power(a.as_int(), static_cast<uint64_t>(exponent));
            if (r && Value::fits_int(*r)) return done(Value::small_int(*r));
        }
        return big_power(a, exponent);
    }
    return float_power(a, b);
}

Outcome numeric(ArithmeticOp op, Value a, Value b) {
    NumericKind ka = detail::numeric_kind(a);
    NumericKind kb = detail::numeric_kind(b);
    if (ka == NumericKind::Other || kb == NumericKind::Other) return not_numeric();
    switch (op) {
        case ArithmeticOp::Add:
        case ArithmeticOp::Sub:
        case ArithmeticOp::Mul: return add_sub_mul(op, a, b, ka, kb);
        case ArithmeticOp::Div: return true_divide(a, b, ka, kb);
        case ArithmeticOp::FloorDiv:
        case ArithmeticOp::Mod: return floor_div_mod(op, a, b, ka, kb);
        case ArithmeticOp::Pow: return power(a, b, ka, kb);
    }
    return not_numeric();
}

// The name is created on first use and kept for the life of the process. A failed creation leaves
// null, which negate tests for.
PyObject* neg_method_name() {
    static PyObject* const name = PyUnicode_InternFromString("__neg__");
    return name;
}

}  // namespace

Result<std::optional<Value>, VMError> numeric_arithmetic(ArithmeticOp op, Value a, Value b) {
    return numeric(op, a, b);
}

Result<Value, VMError> arithmetic(Host& host, ArithmeticOp op, Value a, Value b) {
    auto result = numeric(op, a, b);
    if (!result) return err(std::move(result).error());
    if (result->has_value()) return **result;
    // The operator order matches the host's binary_op indexes.
    return host.binary_op(static_cast<HostOperator>(op), a, b);
}

Result<Value, VMError> negate(Value v) {
    switch (detail::numeric_kind(v)) {
        case NumericKind::Int: return values::value_from_i64(-v.as_int());
        case NumericKind::Big: {
            Mpz r;
            // The negation is written to a fresh integer, so the operand's own big integer is not
            // changed.
            mpz_neg(r.get(), values::bigint_mpz(v));
            return r.take_word();
        }
        case NumericKind::Float: {
            // The sign bit alone flips, so a NaN keeps its payload.
            uint64_t bits = v.bits ^ (uint64_t{1} << 63);
            return Value::from_double(std::bit_cast<double>(bits));
        }
        case NumericKind::Complex: {
            ComplexParts parts = values::complex_parts(v);
            return values::complex_new(-parts.real, -parts.imag);
        }
        case NumericKind::Other: break;
    }
    // Whatever is not a number here is converted to a Python object and asked for its own
    // negation; a failure in the conversion, the name or the call is returned as the VM's error.
    auto object = value_to_python(v);
    if (!object) return err(std::move(object).error());
    PyObject* name = neg_method_name();
    if (name == nullptr) return err(take_python_error());
    py::Ref result = py::Ref::steal(PyObject_CallMethodNoArgs(object->get(), name));
    if (!result) return err(take_python_error());
    return value_from_python(result.get());
}

// This only decides whether the operand is refused and computes nothing: success leaves the value
// to the caller, whatever its kind.
Result<void, VMError> check_unary_plus(Value v) {
    if (v.is_struct()) return err(VMError::type_error("bad operand type for unary +: struct"));
    return {};
}

}  // namespace morvel::vm::ops
