/*
 * Predicts from operand bit lengths how many bits a result can need, so that a caller can refuse
 * the operation before GNU MP allocates for it. The estimates compare by subtracting from or
 * dividing the limit, so a 64-bit wrap cannot make an oversized result look small.
 */
#include "values/bigint_limits.h"

namespace morvel::values {

std::string_view bigint_error_text(BigIntError error) {
    switch (error) {
        case BigIntError::TooLarge: return "integer result too large";
        case BigIntError::BadRadix: return "radix must be between 2 and 36";
        case BigIntError::InvalidText: return "invalid integer text";
    }
    return "invalid integer";
}

Result<void, BigIntError> check_integer_bits(uint64_t bits) {
    if (bits > kMaxIntegerBits) return err(BigIntError::TooLarge);
    return {};
}

Result<uint64_t, BigIntError> bits_after_shift(uint64_t operand_bits, uint64_t shift) {
    // Zero stays zero however far it is shifted, so even a huge shift succeeds.
    if (operand_bits == 0) return uint64_t{0};
    // Both are at most 2^64 - 1 in, so compare before adding.
    if (shift > kMaxIntegerBits || operand_bits > kMaxIntegerBits - shift) return err(BigIntError::TooLarge);
    return operand_bits + shift;
}

Result<uint64_t, BigIntError> bits_after_pow(uint64_t base_bits, uint64_t exponent) {
    if (exponent == 0) return uint64_t{1};
    if (base_bits <= 1) return base_bits;  // 0 and +-1 stay within one bit
    // With 64 base bits the largest exponent let through is 33554432, which gives exactly 2^31.
    if (exponent > kMaxIntegerBits / base_bits) return err(BigIntError::TooLarge);
    MORVEL_TRY(check_integer_bits(base_bits * exponent));
    return base_bits * exponent;
}

Result<uint64_t, BigIntError> bits_after_mul(uint64_t a_bits, uint64_t b_bits) {
    if (a_bits == 0 || b_bits == 0) return uint64_t{0};
    if (a_bits > kMaxIntegerBits || b_bits > kMaxIntegerBits - a_bits) return err(BigIntError::TooLarge);
    return a_bits + b_bits;
}

}  // namespace morvel::values
