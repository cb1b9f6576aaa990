// The NaN-box rule both value words are built on: which patterns are doubles, the tag and payload
// fields, the 47-bit small-int range at its edges and the canonical NaN that stands in for every
// double that would read as boxed.
#include "base/nan_boxing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

namespace nb = morvel::nan_boxing;

// The expected values are literals and not built from each other, so a wrong shift or mask cannot
// carry over into its own check.
TEST(NanBoxing, TheConstantsAreTheFixedInterfaceValues) {
    const struct {
        const char* name;
        uint64_t value;
        uint64_t expected;
    } cases[] = {
        {"boxed mask", nb::kBoxedMask, 0x7FF8000000000000},
        {"tag mask", nb::kTagMask, 0x7FFF800000000000},
        {"tag shift", nb::kTagShift, 47},
        {"tag field", nb::kTagFieldMask, 0xF},
        {"payload mask", nb::kPayloadMask, 0x00007FFFFFFFFFFF},
        {"address mask", nb::kAddressMask, 0x00007FFFFFFFFFF8},
        {"canonical NaN", nb::kCanonicalNaN, 0x7FF0000000000001},
        {"int tag", nb::kIntTag, 0},
        {"bool tag", nb::kBoolTag, 1},
        {"nil tag", nb::kNilTag, 2},
        {"false", nb::kFalseBits, 0x7FF8800000000000},
        {"true", nb::kTrueBits, 0x7FF8800000000001},
        {"nil", nb::kNilBits, 0x7FF9000000000000},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
    EXPECT_EQ(nb::kSmallIntMin, -70368744177664);
    EXPECT_EQ(nb::kSmallIntMax, 70368744177663);
}

// Tag 3, for example, gives 3 shifted left by 47, 0x0001800000000000, and so the word
// 0x7FF9800000000000. The pattern must stay boxed with its payload empty or full, and the bare tag
// pattern must leave the payload zero for the caller to fill.
TEST(NanBoxing, EveryTagLandsInBitsFortySevenToFiftyOfABoxedWord) {
    for (unsigned tag = 0; tag <= nb::kTagFieldMask; ++tag) {
        SCOPED_TRACE(tag);
        uint64_t bits = nb::tag_bits(static_cast<uint8_t>(tag));
        EXPECT_EQ(bits, 0x7FF8000000000000 | (uint64_t{tag} << 47));
        EXPECT_FALSE(nb::is_double_bits(bits));
        EXPECT_FALSE(nb::is_double_bits(bits | nb::kPayloadMask));
        EXPECT_EQ((bits >> nb::kTagShift) & nb::kTagFieldMask, tag);
        EXPECT_EQ(bits & nb::kPayloadMask, 0u);
    }
}

// The twelve bits are the eleven exponent bits and bit 51, the quiet bit of a NaN.
// 0x7FF7FFFFFFFFFFFF is a NaN but has bit 51 clear, so it still counts as a double. Bit 63 is
// ignored, which is why both signs of the quiet NaN are boxed.
TEST(NanBoxing, OnlyPatternsWithBitsFiftyOneToSixtyTwoAllSetAreBoxed) {
    const struct {
        uint64_t bits;
        bool is_double;
    } cases[] = {
        {0x0000000000000000, true},  {0x8000000000000000, true},  // +0.0, -0.0
        {0x7FF0000000000000, true},  {0xFFF0000000000000, true},  // infinities
        {0x7FF0000000000001, true},  {0x7FF7FFFFFFFFFFFF, true},  // signalling NaNs
        {0x3FF8000000000000, true},                              // 1.5
        {0x7FF8000000000000, false}, {0xFFF8000000000000, false},  // quiet NaNs: boxed
        {0x7FFFFFFFFFFFFFFF, false}, {0xFFFFFFFFFFFFFFFF, false},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::is_double_bits(c.bits), c.is_double) << std::hex << c.bits;
}

TEST(NanBoxing, SmallIntsRoundTripUpToTheirEdgesAndNoFurther) {
    const struct {
        int64_t n;
        bool fits;
        uint64_t bits;  // when it fits
    } cases[] = {
        {0, true, 0x7FF8000000000000},
        {1, true, 0x7FF8000000000001},
        {-1, true, 0x7FF87FFFFFFFFFFF},
        {nb::kSmallIntMax, true, 0x7FF83FFFFFFFFFFF},
        {nb::kSmallIntMin, true, 0x7FF8400000000000},
        {nb::kSmallIntMax + 1, false, 0},
        {nb::kSmallIntMin - 1, false, 0},
        {std::numeric_limits<int64_t>::max(), false, 0},
        {std::numeric_limits<int64_t>::min(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(nb::fits_small_int(c.n), c.fits);
        // Encoding is checked only for numbers that fit; callers must ask fits_small_int first, as
        // 47 bits cannot hold the others.
        if (!c.fits) continue;
        EXPECT_EQ(nb::small_int_bits(c.n), c.bits);
        EXPECT_EQ(nb::small_int_of(c.bits), c.n);
    }
    // The tag bits and bit 63 take no part in the value read back.
    EXPECT_EQ(nb::small_int_of(0xFFFFFFFFFFFFFFFF), -1);
    // Only the low 47 bits count: bit 63 is set here, yet the payload 5 comes back as 5.
    EXPECT_EQ(nb::small_int_of(0xFFF8000000000005), 5);
}

// The kept values include the signalling NaN 0x7FF0000000000002, as only patterns that look boxed
// are replaced. Left alone, 0x7FFB000000001000 would read as tag 6 with payload 0x1000, so a
// computed NaN could pass for a word holding an address.
TEST(NanBoxing, DoublesThatWouldReadAsBoxedBecomeTheCanonicalNaN) {
    const double kept[] = {0.0, -0.0, 1.5, -2.25, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::denorm_min(),
                           std::bit_cast<double>(uint64_t{0x7FF0000000000002})};
    // Comparing bits keeps -0.0 distinct from 0.0 and lets the NaN be compared at all.
    for (double d : kept) EXPECT_EQ(nb::double_bits(d), std::bit_cast<uint64_t>(d)) << d;
    const uint64_t replaced[] = {0x7FF8000000000000, 0xFFF8000000000000, 0x7FFB000000001000,
                                 0xFFFFFFFFFFFFFFFF};
    for (uint64_t p : replaced) EXPECT_EQ(nb::double_bits(std::bit_cast<double>(p)), nb::kCanonicalNaN) << std::hex << p;
    EXPECT_TRUE(std::isnan(std::bit_cast<double>(nb::kCanonicalNaN)));
}

}  // namespace
