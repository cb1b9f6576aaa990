// Big integers: blocks, normalisation, conversions, text in a radix, comparison and size limits.
#include "values/bigint.h"
#include "values/bigint_limits.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace morvel::values;

// Owns one count of v and gives it back when the scope ends, also when a failed ASSERT returns
// early. Small ints may be held too, since dropping one succeeds and frees nothing. A copy of a
// Drop would give the same count back twice.
struct Drop {
    Value v;
    ~Drop() { EXPECT_TRUE(value_drop(v).ok()); }
};

TEST(BigInt, BlocksAreCountedAndFreedWithTheLastReference) {
    std::size_t before = live_bigint_blocks();
    // The minimum int64 lies far outside the small-int range, so it needs a block of its own,
    // which starts with one strong and one weak count.
    Value v = value_from_i64(std::numeric_limits<int64_t>::min());
    ASSERT_TRUE(v.is_bigint());
    EXPECT_EQ(live_bigint_blocks(), before + 1);
    BigIntBlock* block = bigint_block(v);
    EXPECT_EQ(block->header.strong.load(), 1u);
    EXPECT_EQ(block->header.weak.load(), 1u);
    // The word's payload points at the number inside the block, not at the header in front of it.
    EXPECT_EQ(static_cast<void*>(&block->number), v.block_payload());
    // Cloning raises the strong count of the same block from 1 to 2 and makes no new one, so the
    // first drop below leaves the block alive. The second frees it, and block must not be read
    // after that.
    ASSERT_TRUE(value_clone(v).ok());
    EXPECT_EQ(block->header.strong.load(), 2u);
    ASSERT_TRUE(value_drop(v).ok());
    EXPECT_EQ(live_bigint_blocks(), before + 1);
    ASSERT_TRUE(value_drop(v).ok());
    EXPECT_EQ(live_bigint_blocks(), before);
}

TEST(BigInt, Int64RoundTripsThroughEveryRange) {
    // The values sit on both sides of 2^46 and -2^46, where the representation changes between
    // small int and block, and at the ends of int64. Reading back must not depend on which form
    // was chosen.
    const int64_t values[] = {0, 1, -1, (int64_t{1} << 46) - 1, int64_t{1} << 46, -(int64_t{1} << 46),
                              -(int64_t{1} << 46) - 1, int64_t{1} << 62, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()};
    for (int64_t n : values) {
        Drop d{value_from_i64(n)};
        EXPECT_EQ(integer_to_i64(d.v), n);
        EXPECT_EQ(*integer_to_text(d.v, 10), std::to_string(n));
    }
}

TEST(BigInt, ResultsThatFitComeBackAsSmallInts) {
    mpz_t number;
    mpz_init_set_str(number, "-70368744177664", 10);  // -2^46
    // Even a number held in an mpz_t becomes a small int when it fits, and -2^46 is the lowest
    // that does. The call empties number but leaves it initialised, so it can be set again below
    // and is cleared just once at the end.
    Value small = value_from_mpz(number);
    EXPECT_TRUE(small.is_int());
    EXPECT_EQ(small.as_int(), -70368744177664);
    EXPECT_EQ(mpz_sgn(number), 0);  // moved out
    mpz_set_str(number, "70368744177664", 10);  // 2^46
    Drop big{value_from_mpz(number)};
    EXPECT_TRUE(big.v.is_bigint());
    mpz_set_str(number, "12", 10);
    Value copied = value_from_mpz_copy(number);
    EXPECT_EQ(copied, Value::small_int(12));
    mpz_clear(number);
}

TEST(BigInt, TextInEveryRadixRoundTrips) {
    // About 97 bits long, so parsing and printing cannot go through a 64-bit integer.
    const char* decimal = "-123456789012345678901234567890";
    Drop v{integer_from_text(decimal, 10).value()};
    for (int radix = 2; radix <= 36; ++radix) {
        std::string text = integer_to_text(v.v, radix).value();
        Drop back{integer_from_text(text, radix).value()};
        // Compared by numeric value, because v and back come from separate parses and need not be
        // the same word.
        EXPECT_EQ(integer_compare(v.v, back.v), 0) << radix << " " << text;
    }
    EXPECT_EQ(*integer_to_text(Value::small_int(255), 16), "ff");
    EXPECT_EQ(*integer_to_text(Value::small_int(-5), 2), "-101");
    EXPECT_EQ(*integer_to_text(Value::small_int(0), 36), "0");
    // Both letter cases stand for the same digit and a leading plus is accepted: Z and z are each
    // 35, giving 35 * 36 + 35 = 1295.
    EXPECT_EQ(*integer_from_text("+Zz", 36), Value::small_int(35 * 36 + 35));
    EXPECT_EQ(*integer_from_text("-000", 10), Value::small_int(0));
    // Leading zeros add nothing to the size, so 25 digits of text still give a small int.
    EXPECT_EQ(*integer_from_text("0000000000000000000000042", 10), Value::small_int(42));
}

TEST(BigInt, BadTextAndRadixAreRefused) {
    // The two radix cases use "1", a valid digit elsewhere, so that only the radix can be the
    // reason for refusal. 1 and 37 lie just outside the accepted 2 to 36.
    const struct {
        const char* text;
        int radix;
        BigIntError error;
    } cases[] = {
        {"", 10, BigIntError::InvalidText},   {"-", 10, BigIntError::InvalidText},
        {"12a", 10, BigIntError::InvalidText}, {"1 2", 10, BigIntError::InvalidText},
        {"2", 2, BigIntError::InvalidText},    {"1_000", 10, BigIntError::InvalidText},
        {"--1", 10, BigIntError::InvalidText}, {"1", 1, BigIntError::BadRadix},
        {"1", 37, BigIntError::BadRadix},
    };
    for (const auto& c : cases) {
        auto parsed = integer_from_text(c.text, c.radix);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    EXPECT_EQ(integer_to_text(Value::small_int(1), 40).error(), BigIntError::BadRadix);
    EXPECT_EQ(bigint_error_text(BigIntError::TooLarge), "integer result too large");
}

TEST(BigInt, ComparisonAcrossSmallAndBig) {
    Drop big_pos{value_from_i64(int64_t{1} << 50)};
    Drop big_neg{value_from_i64(-(int64_t{1} << 50))};
    // Differs from big_pos only in the lowest bit, so comparing two blocks by length or leading
    // bits would call them equal.
    Drop big_pos2{value_from_i64((int64_t{1} << 50) + 1)};
    EXPECT_EQ(integer_compare(big_pos.v, Value::small_int(5)), 1);
    EXPECT_EQ(integer_compare(Value::small_int(5), big_pos.v), -1);
    // A block is not simply larger than a small int; its sign decides, so -2^50 comes before -5.
    EXPECT_EQ(integer_compare(big_neg.v, Value::small_int(-5)), -1);
    EXPECT_EQ(integer_compare(Value::small_int(-5), big_neg.v), 1);
    EXPECT_EQ(integer_compare(big_pos.v, big_pos2.v), -1);
    EXPECT_EQ(integer_compare(big_pos2.v, big_pos.v), 1);
    EXPECT_EQ(integer_compare(Value::small_int(3), Value::small_int(3)), 0);
    // The length counts the bits of the magnitude without a sign: 2^50 needs 51, -8 is 1000 in
    // binary and needs 4, and zero needs none.
    EXPECT_EQ(integer_bit_length(big_pos.v), 51u);
    EXPECT_EQ(integer_bit_length(Value::small_int(-8)), 4u);
    EXPECT_EQ(integer_bit_length(Value::small_int(0)), 0u);
    EXPECT_FALSE(integer_is_zero(big_neg.v));
    EXPECT_TRUE(integer_is_zero(Value::small_int(0)));
}

TEST(BigInt, ConversionToDoubleRoundsToNearestEven) {
    // Doubles are 2 apart from 2^53 and 4 apart from 2^54, so these integers fall between
    // neighbours. Plain truncation would turn 2^53 + 3 into 9007199254740994 instead of
    // 9007199254740996.
    const struct {
        const char* decimal;
        double expected;
    } cases[] = {
        {"9007199254740993", 9007199254740992.0},   // 2^53 + 1: tie, to even
        {"9007199254740995", 9007199254740996.0},   // 2^53 + 3: tie, to even (up)
        {"9007199254740997", 9007199254740996.0},   // tie, to even (down)
        {"18014398509481989", 18014398509481988.0}, // 2^54 + 5: below half of 4, down
        {"18014398509481990", 18014398509481992.0}, // 2^54 + 6: exactly half of 4, to even (up)
        {"-9007199254740995", -9007199254740996.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
    };
    for (const auto& c : cases) {
        Drop v{integer_from_text(c.decimal, 10).value()};
        EXPECT_EQ(integer_to_double(v.v), c.expected) << c.decimal;
    }
    // 10^400 is beyond the largest finite double, about 1.8e308, and converts to infinity instead
    // of failing.
    std::string huge = "1" + std::string(400, '0');
    Drop big{integer_from_text(huge, 10).value()};
    EXPECT_EQ(integer_to_double(big.v), std::numeric_limits<double>::infinity());
    EXPECT_EQ(integer_to_double(Value::small_int(-70368744177664)), -70368744177664.0);
}

TEST(BigIntLimits, ScriptSizedResultsAreRefusedBeforeGmpSeesThem) {
    // The first argument is a bit length, not a value, and the result is the length after the
    // shift: 3 bits shifted by 10 give 13.
    EXPECT_TRUE(bits_after_shift(1, 1000).ok());
    EXPECT_EQ(*bits_after_shift(3, 10), 13u);
    EXPECT_EQ(*bits_after_shift(0, ~uint64_t{0}), 0u);  // 0 << anything is 0
    EXPECT_FALSE(bits_after_shift(1, uint64_t{1} << 40).ok());
    EXPECT_FALSE(bits_after_shift(kMaxIntegerBits, 1).ok());
    // Adding 1 to the largest uint64 wraps to 0, which would pass as a tiny result if the sum were
    // checked only afterwards.
    EXPECT_FALSE(bits_after_shift(1, ~uint64_t{0}).ok());

    EXPECT_EQ(*bits_after_pow(2, 0), 1u);
    EXPECT_EQ(*bits_after_pow(1, ~uint64_t{0}), 1u);  // 1 ** n and (-1) ** n
    EXPECT_EQ(*bits_after_pow(0, 12345), 0u);
    EXPECT_TRUE(bits_after_pow(2, 1000).ok());
    EXPECT_FALSE(bits_after_pow(2, uint64_t{1} << 40).ok());
    // The product of the two is 2^66, which wraps to 0 in 64 bits, so the limit has to be tested
    // without relying on that product.
    EXPECT_FALSE(bits_after_pow(uint64_t{1} << 33, uint64_t{1} << 33).ok());  // no wrap

    EXPECT_TRUE(bits_after_mul(1000, 1000).ok());
    EXPECT_FALSE(bits_after_mul(kMaxIntegerBits, kMaxIntegerBits).ok());
    EXPECT_FALSE(bits_after_mul(~uint64_t{0}, ~uint64_t{0}).ok());
    // A length of 0 means the factor is zero, so the product is zero too, whatever the other
    // length.
    EXPECT_EQ(bits_after_mul(5, 0).value(), 0u);

    // The limit is inclusive: exactly kMaxIntegerBits passes and one bit more is refused.
    EXPECT_TRUE(check_integer_bits(kMaxIntegerBits).ok());
    EXPECT_FALSE(check_integer_bits(kMaxIntegerBits + 1).ok());
}

}  // namespace
