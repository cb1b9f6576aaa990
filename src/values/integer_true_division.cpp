#include "values/integer_true_division.h"

#include "values/bigint.h"

#include <gmp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace morvel::values {
namespace {

// Integers of up to 53 bits are doubles exactly, and IEEE division of exact operands rounds
// once, correctly.
constexpr uint64_t kExactBits = DBL_MANT_DIG;

struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    ~Mpz() { mpz_clear(z); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

}  // namespace

std::optional<double> integer_true_divide(Value a, Value b) {
    if (integer_bit_length(a) <= kExactBits && integer_bit_length(b) <= kExactBits)
        return integer_to_double(a) / integer_to_double(b);
    Mpz x;
    Mpz y;
    integer_to_mpz(a, x.z);
    integer_to_mpz(b, y.z);
    const bool negative = (mpz_sgn(x.z) < 0) != (mpz_sgn(y.z) < 0);
    mpz_abs(x.z, x.z);
    mpz_abs(y.z, y.z);
    const double zero = negative ? -0.0 : 0.0;
    if (mpz_sgn(x.z) == 0) return zero;

    // The quotient lies in [2^(diff-1), 2^(diff+1)).
    const int64_t diff = static_cast<int64_t>(mpz_sizeinbase(x.z, 2)) - static_cast<int64_t>(mpz_sizeinbase(y.z, 2));
    if (diff > DBL_MAX_EXP) return std::nullopt;
    if (diff < DBL_MIN_EXP - DBL_MANT_DIG - 1) return zero;

    // Scale so the integer quotient keeps two bits beyond the double's precision (fewer for a
    // denormal result), then round those off by hand with the remainder as a sticky bit.
    const int64_t shift = std::max<int64_t>(diff, DBL_MIN_EXP) - DBL_MANT_DIG - 2;
    if (shift < 0)
        mpz_mul_2exp(x.z, x.z, static_cast<mp_bitcnt_t>(-shift));
    else
        mpz_mul_2exp(y.z, y.z, static_cast<mp_bitcnt_t>(shift));
    Mpz q;
    Mpz r;
    mpz_tdiv_qr(q.z, r.z, x.z, y.z);
    const bool inexact = mpz_sgn(r.z) != 0;
    const int64_t q_bits = static_cast<int64_t>(mpz_sizeinbase(q.z, 2));
    const int64_t extra = std::max<int64_t>(q_bits, DBL_MIN_EXP - shift) - DBL_MANT_DIG;

    Mpz low;
    mpz_tdiv_r_2exp(low.z, q.z, static_cast<mp_bitcnt_t>(extra));
    mpz_tdiv_q_2exp(q.z, q.z, static_cast<mp_bitcnt_t>(extra));
    Mpz half_unit;
    mpz_setbit(half_unit.z, static_cast<mp_bitcnt_t>(extra - 1));
    const int against_half = mpz_cmp(low.z, half_unit.z);
    if (against_half > 0 || (against_half == 0 && (inexact || mpz_odd_p(q.z)))) mpz_add_ui(q.z, q.z, 1);

    // At most 54 bits remain, so the conversion is exact; ldexp rounds nothing more.
    const double result = std::ldexp(mpz_get_d(q.z), static_cast<int>(shift + extra));
    if (std::isinf(result)) return std::nullopt;
    return negative ? -result : result;
}

}  // namespace morvel::values
