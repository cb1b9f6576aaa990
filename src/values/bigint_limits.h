// Size limits for big integers. GNU MP aborts the process when a number outgrows its size field
// or an allocation fails, so every operation whose result size a script controls (shifts,
// powers, products, text of arbitrary length) checks the result's bit length here first and
// fails with BigIntError::TooLarge instead.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string_view>

namespace morvel::values {

// 2^31 bits (256 MiB per number): far beyond any script-sized computation, far below GNU MP's
// own limit of 2^31 - 1 limbs.
inline constexpr uint64_t kMaxIntegerBits = uint64_t{1} << 31;

enum class BigIntError : uint8_t {
    TooLarge,     // the result would exceed kMaxIntegerBits
    BadRadix,     // a radix outside 2..36
    InvalidText,  // empty text, or a character that is not a digit of the radix
};

std::string_view bigint_error_text(BigIntError error);

Result<void, BigIntError> check_integer_bits(uint64_t bits);

// Bit length of a << shift, for an operand of operand_bits bits (0 for zero).
Result<uint64_t, BigIntError> bits_after_shift(uint64_t operand_bits, uint64_t shift);

// Upper bound of the bit length of base ** exponent, for a base of base_bits bits.
Result<uint64_t, BigIntError> bits_after_pow(uint64_t base_bits, uint64_t exponent);

// Upper bound of the bit length of a product.
Result<uint64_t, BigIntError> bits_after_mul(uint64_t a_bits, uint64_t b_bits);

}  // namespace morvel::values
