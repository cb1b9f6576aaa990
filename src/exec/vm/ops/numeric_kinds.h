// The numeric kinds as the operators see them (int, big int, float, complex; bools are not
// numbers), their conversions to double, and GNU MP integers that free themselves. Shared by
// the arithmetic, comparison and bitwise operators.
#pragma once

#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/value.h"

#include <gmp.h>

#include <cstdint>

namespace morvel::vm::ops::detail {

enum class NumericKind : uint8_t { Int, Big, Float, Complex, Other };

inline NumericKind numeric_kind(values::Value v) {
    if (v.is_double()) return NumericKind::Float;
    switch (static_cast<values::Tag>(v.raw_tag())) {
        case values::Tag::Int: return NumericKind::Int;
        case values::Tag::BigInt: return NumericKind::Big;
        case values::Tag::Complex: return NumericKind::Complex;
        default: return NumericKind::Other;
    }
}

inline bool is_integer_kind(NumericKind k) { return k == NumericKind::Int || k == NumericKind::Big; }

// A big integer converts to the nearest double, ties to even, as Python converts it (infinite
// beyond the double range: the operators that meet one there fail with OverflowError).
inline double real_to_double(values::Value v) {
    if (v.is_double()) return v.as_double();
    if (v.is_int()) return static_cast<double>(v.as_int());
    return values::integer_to_double(v);
}

// A GNU MP integer for one computation.
class Mpz {
public:
    Mpz() { mpz_init(z_); }
    ~Mpz() { mpz_clear(z_); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    mpz_ptr get() { return z_; }
    // The normalised result word; leaves this integer 0.
    values::Value take_word() { return values::value_from_mpz(z_); }

private:
    mpz_t z_;
};

// An integer word (tag 0 or 6) read as a GNU MP integer: a big integer's own number, or a
// temporary for an int.
class IntegerOperand {
public:
    explicit IntegerOperand(values::Value v) {
        if (v.is_int()) {
            mpz_init_set_si(temp_, v.as_int());
            number_ = temp_;
            owned_ = true;
        } else {
            number_ = values::bigint_mpz(v);
        }
    }
    ~IntegerOperand() {
        if (owned_) mpz_clear(temp_);
    }
    IntegerOperand(const IntegerOperand&) = delete;
    IntegerOperand& operator=(const IntegerOperand&) = delete;
    mpz_srcptr get() const { return number_; }

private:
    mpz_t temp_;
    mpz_srcptr number_ = nullptr;
    bool owned_ = false;
};

}  // namespace morvel::vm::ops::detail
