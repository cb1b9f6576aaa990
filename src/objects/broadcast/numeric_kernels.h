// One element of a numeric fast path: Python's arithmetic and comparisons on 64-bit ints and
// doubles, each giving the value Python gives or "not native" where it might not (the caller
// then asks Python for that element).
#pragma once

#include "objects/broadcast/broadcast_symbols.h"

#include <cmath>
#include <cstdint>

namespace morvel::broadcast::kernels {

struct Number {
    enum class Kind : uint8_t { NotNative, Int, Float, Bool };
    Kind kind = Kind::NotNative;
    int64_t i = 0;
    double f = 0.0;

    static Number integer(int64_t v) { return {Kind::Int, v, 0.0}; }
    static Number real(double v) { return {Kind::Float, 0, v}; }
    static Number truth(bool v) { return {Kind::Bool, v ? 1 : 0, 0.0}; }
    static Number not_native() { return {}; }
};

// Doubles hold every integer of at most 53 bits exactly; beyond that a conversion may round.
inline bool exact_in_double(int64_t v) {
    constexpr int64_t kLimit = int64_t{1} << 53;
    return v >= -kLimit && v <= kLimit;
}

inline Number compare(BinarySymbol symbol, auto a, auto b) {
    switch (symbol) {
    case BinarySymbol::Lt: return Number::truth(a < b);
    case BinarySymbol::Le: return Number::truth(a <= b);
    case BinarySymbol::Gt: return Number::truth(a > b);
    case BinarySymbol::Ge: return Number::truth(a >= b);
    case BinarySymbol::Eq: return Number::truth(a == b);
    case BinarySymbol::Ne: return Number::truth(a != b);
    default: return Number::not_native();
    }
}

inline Number int_power(int64_t base, int64_t exponent) {
    if (exponent < 0) return Number::not_native();  // Python gives a float
    int64_t result = 1;
    while (true) {
        if ((exponent & 1) != 0 && __builtin_mul_overflow(result, base, &result)) return Number::not_native();
        exponent >>= 1;
        if (exponent == 0) return Number::integer(result);
        if (__builtin_mul_overflow(base, base, &base)) return Number::not_native();
    }
}

inline Number int_op(BinarySymbol symbol, int64_t a, int64_t b) {
    int64_t r = 0;
    switch (symbol) {
    case BinarySymbol::Add: return __builtin_add_overflow(a, b, &r) ? Number::not_native() : Number::integer(r);
    case BinarySymbol::Sub: return __builtin_sub_overflow(a, b, &r) ? Number::not_native() : Number::integer(r);
    case BinarySymbol::Mul: return __builtin_mul_overflow(a, b, &r) ? Number::not_native() : Number::integer(r);
    case BinarySymbol::TrueDiv:
        // Python rounds the exact quotient once; two exact doubles divided in IEEE do too.
        if (b == 0 || !exact_in_double(a) || !exact_in_double(b)) return Number::not_native();
        return Number::real(static_cast<double>(a) / static_cast<double>(b));
    case BinarySymbol::FloorDiv: {
        if (b == 0 || (b == -1 && a == INT64_MIN)) return Number::not_native();
        int64_t q = a / b;
        if (a % b != 0 && ((a < 0) != (b < 0))) --q;
        return Number::integer(q);
    }
    case BinarySymbol::Mod: {
        if (b == 0) return Number::not_native();
        if (b == -1) return Number::integer(0);
        int64_t m = a % b;
        if (m != 0 && ((m < 0) != (b < 0))) m += b;
        return Number::integer(m);
    }
    case BinarySymbol::Pow: return int_power(a, b);
    default: return compare(symbol, a, b);
    }
}

// Python's float floor division and remainder, with its sign and rounding fix-ups.
inline void float_div_mod(double x, double y, double& floordiv, double& mod) {
    mod = std::fmod(x, y);
    double div = (x - mod) / y;
    if (mod != 0.0) {
        if ((y < 0) != (mod < 0)) {
            mod += y;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, y);
    }
    if (div != 0.0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, x / y);
    }
}

// Python's float power for the cases it hands to the math library unchanged; the special cases
// (infinities, NaNs, a zero base, complex results) and overflow are left to Python.
inline Number float_power(double x, double y) {
    if (y == 0.0) return Number::real(1.0);
    if (!std::isfinite(x) || !std::isfinite(y) || x == 0.0) return Number::not_native();
    bool negate = false;
    if (x < 0.0) {
        if (y != std::floor(y)) return Number::not_native();
        x = -x;
        negate = std::fmod(std::fabs(y), 2.0) == 1.0;
    }
    if (x == 1.0) return Number::real(negate ? -1.0 : 1.0);
    const double r = std::pow(x, y);
    if (!std::isfinite(r)) return Number::not_native();
    return Number::real(negate ? -r : r);
}

inline Number float_op(BinarySymbol symbol, double a, double b) {
    switch (symbol) {
    case BinarySymbol::Add: return Number::real(a + b);
    case BinarySymbol::Sub: return Number::real(a - b);
    case BinarySymbol::Mul: return Number::real(a * b);
    case BinarySymbol::TrueDiv: return b == 0.0 ? Number::not_native() : Number::real(a / b);
    case BinarySymbol::FloorDiv:
    case BinarySymbol::Mod: {
        if (b == 0.0) return Number::not_native();
        double floordiv = 0.0;
        double mod = 0.0;
        float_div_mod(a, b, floordiv, mod);
        return Number::real(symbol == BinarySymbol::FloorDiv ? floordiv : mod);
    }
    case BinarySymbol::Pow: return float_power(a, b);
    default: return compare(symbol, a, b);
    }
}

inline bool is_comparison(BinarySymbol symbol) {
    return symbol >= BinarySymbol::Lt && symbol <= BinarySymbol::Ne;
}

// An int meets a float: Python turns the int into a double for arithmetic (rounding once) but
// compares the two exactly, which a double conversion matches only for 53-bit ints.
inline Number mixed_op(BinarySymbol symbol, double a, double b, int64_t int_side) {
    if (is_comparison(symbol) && !exact_in_double(int_side)) return Number::not_native();
    return float_op(symbol, a, b);
}

}  // namespace morvel::broadcast::kernels
