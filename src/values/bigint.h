// Big integers: shared, immutable GNU MP integers in counted blocks (tag 6), and the integer
// helpers that treat small ints (tag 0) and big integers as one kind. A big integer whose value
// fits 47 bits is never made by the helpers here: results are normalised back to small ints.
#pragma once

#include "base/result.h"
#include "values/bigint_limits.h"
#include "values/counted_block.h"
#include "values/value.h"

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::values {

// The payload layout is read by code outside this library: a signed 32-bit allocated-limb count,
// a signed 32-bit size (its sign the number's), then the limb pointer.
struct BigIntBlock {
    BlockHeader header;
    __mpz_struct number;
};
static_assert(sizeof(__mpz_struct) == 16 && offsetof(__mpz_struct, _mp_size) == 4 &&
              offsetof(__mpz_struct, _mp_d) == 8);
static_assert(offsetof(BigIntBlock, number) == sizeof(BlockHeader));
static_assert(sizeof(long) == 8, "mpz_set_si and mpz_get_si must cover int64");

// --- blocks (tag 6 words) -------------------------------------------------------------------

// Always makes a block, even for a small value (value_from_i64 calls it only outside 47 bits).
Value bigint_block_from_i64(int64_t n);

// Moves the contents of `number` into a result word, leaving `number` initialised to 0. The
// result is a small int when the value fits 47 bits, else a new block.
Value value_from_mpz(mpz_t number);
Value value_from_mpz_copy(mpz_srcptr number);

// Precondition for the three below: v.is_bigint().
inline BigIntBlock* bigint_block(Value v) {
    return reinterpret_cast<BigIntBlock*>(static_cast<char*>(v.block_payload()) - sizeof(BlockHeader));
}
inline mpz_srcptr bigint_mpz(Value v) { return &bigint_block(v)->number; }
void bigint_retain(Value v);
void bigint_release(Value v);

// Blocks made and not yet freed in this process (leak checks in tests, diagnostics).
std::size_t live_bigint_blocks();

// --- integers: tag 0 or tag 6 ---------------------------------------------------------------

inline bool is_integer(Value v) { return v.is_int() || v.is_bigint(); }

// Sets `out` (initialised by the caller) to the integer's value.
void integer_to_mpz(Value v, mpz_ptr out);

std::optional<int64_t> integer_to_i64(Value v);

// -1, 0 or 1.
int integer_compare(Value a, Value b);

// Nearest double, ties to even; +-inf beyond the double range.
double integer_to_double(Value v);

// Bits of the magnitude (0 for zero).
uint64_t integer_bit_length(Value v);

bool integer_is_zero(Value v);

// Digits in radix 2..36, lower-case letters, a leading '-' when negative.
Result<std::string, BigIntError> integer_to_text(Value v, int radix);

// An optional sign, then one or more digits of the radix (either letter case); nothing else.
Result<Value, BigIntError> integer_from_text(std::string_view text, int radix);

}  // namespace morvel::values
