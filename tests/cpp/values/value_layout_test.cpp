// The bit layout of the value word: tags, 47-bit int edges, float canonicalisation and the two
// unboxing functions that JIT code calls.
#include "values/bigint.h"
#include "values/jit_exports.h"
#include "values/value.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

using morvel::values::Tag;
using morvel::values::Value;
namespace layout = morvel::values::layout;

// One row of the table below: a factory's result, the exact 64 bits it must have and the single
// tag it may answer to.
struct TagCase {
    const char* name;
    Value word;
    uint64_t expected_bits;
    Tag tag;
};

// Each expected word is the box 0x7FF8000000000000, the tag shifted left by 47 and the payload,
// joined by OR. For struct 7 the tag is 5, 5 << 47 is 0x0002800000000000, and the word is
// 0x7FFA800000000007. The int -1 keeps only the low 47 bits of its two's complement form, which
// are all ones.
TEST(ValueLayout, EachKindHasItsWordAndOnlyItsTag) {
    const TagCase cases[] = {
        {"int 0", Value::small_int(0), 0x7FF8000000000000, Tag::Int},
        {"int -1", Value::small_int(-1), 0x7FF87FFFFFFFFFFF, Tag::Int},
        {"false", Value::boolean(false), 0x7FF8800000000000, Tag::Bool},
        {"true", Value::boolean(true), 0x7FF8800000000001, Tag::Bool},
        {"nil", Value::nil(), 0x7FF9000000000000, Tag::Nil},
        {"symbol 3", Value::symbol(3), 0x7FF9800000000003, Tag::Symbol},
        {"pyobj max", Value::py_handle(0xFFFFFFFF), 0x7FFA0000FFFFFFFF, Tag::PyObject},
        {"struct 7", Value::struct_slot(7), 0x7FFA800000000007, Tag::Struct},
        {"function 9", Value::function(9), 0x7FFB800000000009, Tag::Function},
        {"canary", Value::canary(), 0x7FFBFFFFFFFFFFFF, Tag::Function},
    };
    const Tag all_tags[] = {Tag::Int,    Tag::Bool,   Tag::Nil,      Tag::Symbol, Tag::PyObject,
                            Tag::Struct, Tag::BigInt, Tag::Function, Tag::Complex};
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.word.bits, c.expected_bits);
        EXPECT_TRUE(c.word.is_boxed());
        for (Tag t : all_tags) EXPECT_EQ(c.word.has_tag(t), t == c.tag) << static_cast<int>(t);
    }
}

// The box, payload, small-int range and the int, bool and nil words are shared with the plugin
// side; JIT code reads them too, so each has one fixed value.
TEST(ValueLayout, SharedConstantsHaveTheirFixedValues) {
    const struct {
        const char* name;
        uint64_t value;
        uint64_t expected;
    } cases[] = {
        {"boxed mask", layout::kBoxedMask, 0x7FF8000000000000},
        {"tag mask", layout::kTagMask, 0x7FFF800000000000},
        {"tag shift", layout::kTagShift, 47},
        {"payload mask", layout::kPayloadMask, 0x00007FFFFFFFFFFF},
        {"address mask", layout::kAddressMask, 0x00007FFFFFFFFFF8},
        {"canonical NaN", layout::kCanonicalNaN, 0x7FF0000000000001},
        {"false", layout::kFalse, 0x7FF8800000000000},
        {"true", layout::kTrue, 0x7FF8800000000001},
        {"nil", layout::kNil, 0x7FF9000000000000},
        {"int tag", static_cast<uint64_t>(Tag::Int), 0},
        {"bool tag", static_cast<uint64_t>(Tag::Bool), 1},
        {"nil tag", static_cast<uint64_t>(Tag::Nil), 2},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
    // The range is that of a 47-bit two's complement number, -2^46 to 2^46 - 1; the checks below
    // step one past each end.
    EXPECT_EQ(layout::kIntMin, -70368744177664);
    EXPECT_EQ(layout::kIntMax, 70368744177663);
    EXPECT_TRUE(Value::fits_int(layout::kIntMax) && Value::fits_int(layout::kIntMin));
    EXPECT_FALSE(Value::fits_int(layout::kIntMax + 1) || Value::fits_int(layout::kIntMin - 1));
}

TEST(ValueLayout, EveryTagReadsBackWhateverThePayload) {
    const Tag all_tags[] = {Tag::Int,    Tag::Bool,   Tag::Nil,      Tag::Symbol, Tag::PyObject,
                            Tag::Struct, Tag::BigInt, Tag::Function, Tag::Complex};
    for (Tag tag : all_tags) {
        SCOPED_TRACE(static_cast<int>(tag));
        // The full payload is the edge that matters: its 47 ones must end just below the tag. The
        // words with block tags hold made-up addresses, so this test only inspects them and does
        // not drop them.
        for (uint64_t payload : {uint64_t{0}, uint64_t{8}, layout::kPayloadMask}) {
            Value word = Value::from_bits(layout::tag_bits(tag) | payload);
            EXPECT_TRUE(word.is_boxed());
            EXPECT_EQ(word.raw_tag(), static_cast<uint32_t>(tag));
            // has_tag() looks at the tag alone: Function with a full payload is the canary, which
            // has the tag although is_function() denies it.
            EXPECT_TRUE(word.has_tag(tag));
        }
    }
}

TEST(ValueLayout, BitSixtyThreeTakesNoPartInTagTests) {
    // A negative quiet NaN pattern reads as the int 0.
    Value negative_qnan = Value::from_bits(0xFFF8000000000000);
    EXPECT_TRUE(negative_qnan.is_int());
    EXPECT_EQ(negative_qnan.as_int(), 0);
    EXPECT_TRUE(Value::from_bits(0xFFFA800000000004).is_struct());
}

TEST(ValueLayout, OnlyCountedKindsAreCounted) {
    EXPECT_FALSE(Value::small_int(5).is_counted());
    EXPECT_FALSE(Value::boolean(true).is_counted());
    EXPECT_FALSE(Value::nil().is_counted());
    EXPECT_FALSE(Value::symbol(1).is_counted());
    EXPECT_FALSE(Value::canary().is_counted()) << "the function tag, but no function";
    EXPECT_FALSE(Value::from_double(1.5).is_counted());
    EXPECT_FALSE(Value::from_double(-0.0).is_counted());
    EXPECT_TRUE(Value::py_handle(0).is_counted());
    EXPECT_TRUE(Value::struct_slot(0).is_counted());
    EXPECT_TRUE(Value::function(1).is_counted());
    EXPECT_TRUE(Value::function(1, 3).is_counted());
    EXPECT_TRUE(Value::from_bits(layout::tag_bits(Tag::BigInt) | 8).is_counted());
    EXPECT_TRUE(Value::from_bits(layout::tag_bits(Tag::Complex) | 8).is_counted());
}

// The counted test reads the box and the tag as one number; it must say what the tag-set rule
// says for every tag, with bit 63 either way, at the payload edges, and for words that are not
// boxed (doubles whose bits 51-62 are nearly all set among them).
TEST(ValueLayout, CountedTestAgreesWithTheTagSetOverEveryWord) {
    // The plain form of the rule: kCountedTagSet has one bit per tag number, and shifting it right
    // by the raw tag brings that tag's bit to position 0. The canary carries a counted tag, so it
    // is taken out by comparing the whole word.
    const auto by_tag_set = [](uint64_t bits) {
        const Value v = Value::from_bits(bits);
        return v.is_boxed() && ((layout::kCountedTagSet >> v.raw_tag()) & 1u) != 0 && bits != layout::kCanary;
    };
    // The last payload makes the canary when it meets tag 7 and a clear sign bit; the one before
    // it is the nearest neighbour and must still be counted.
    const uint64_t payloads[] = {0, 1, 8, 0xFFFFFFFF, layout::kPayloadMask - 1, layout::kPayloadMask};
    int counted = 0;
    for (uint64_t sign : {uint64_t{0}, uint64_t{1} << 63}) {
        for (uint64_t tag = 0; tag <= 0xF; ++tag) {
            for (uint64_t payload : payloads) {
                const uint64_t bits = sign | layout::kBoxedMask | (tag << layout::kTagShift) | payload;
                EXPECT_EQ(Value::from_bits(bits).is_counted(), by_tag_set(bits)) << std::hex << bits;
                counted += by_tag_set(bits) ? 1 : 0;
            }
        }
        // Not boxed: each of bits 51-62 cleared in turn, with tag-like bits below.
        for (unsigned bit = 51; bit <= 62; ++bit) {
            for (uint64_t tag : {uint64_t{4}, uint64_t{7}, uint64_t{8}, uint64_t{0xF}}) {
                // With bit 51 cleared, tag 7 and payload 5 give 0x7FF3800000000005: the tag bits
                // look counted, but the box is incomplete, so the word is a double.
                const uint64_t bits = (sign | layout::kBoxedMask | (tag << layout::kTagShift) | 5) & ~(uint64_t{1} << bit);
                EXPECT_FALSE(Value::from_bits(bits).is_counted()) << std::hex << bits;
            }
        }
    }
    // The fixed total catches what the comparison cannot: if the tag set and is_counted() both
    // lost the struct tag they would still agree, but the count would fall from 59 to 47.
    EXPECT_EQ(counted, 2 * 5 * 6 - 1) << "five tags by six payloads, both signs, less the canary";
    EXPECT_TRUE(Value::from_bits(layout::kCanary | (uint64_t{1} << 63)).is_counted())
        << "only the canary's exact word owns nothing";
    const double doubles[] = {0.0, -0.0, 1.5, -2.25, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
    for (double d : doubles) EXPECT_FALSE(Value::from_double(d).is_counted()) << d;
}

// The canary has all 47 payload bits set, while the index 0xFFFFFFFF fills only 32, so even the
// largest 32-bit function index is distinct from it.
TEST(ValueLayout, CanaryIsNotAFunctionAndCountsAsUnset) {
    EXPECT_FALSE(Value::canary().is_function());
    EXPECT_TRUE(Value::function(0xFFFFFFFF).is_function());
    EXPECT_TRUE(Value::canary().is_unset());
    EXPECT_TRUE(Value::nil().is_unset());
    EXPECT_FALSE(Value::small_int(0).is_unset());
}

// The unbound word is None to every reader that asks is_nil(); only is_unfilled() (capture,
// default binding, listings of a function's locals) tells it, and CANARY, from a stored None.
TEST(ValueLayout, TheUnboundWordIsNoneButNotAStoredNone) {
    // The predicates overlap, so each row checks all four: is_nil() takes nil and unbound,
    // is_unset() takes the canary as well, and is_unfilled() takes unbound and the canary but not
    // a stored nil.
    const struct {
        const char* name;
        Value word;
        bool nil, unbound, unset, unfilled;
    } cases[] = {
        {"nil", Value::nil(), true, false, true, false},
        {"unbound", Value::unbound(), true, true, true, true},
        {"canary", Value::canary(), false, false, true, true},
        {"int 0", Value::small_int(0), false, false, false, false},
        {"false", Value::boolean(false), false, false, false, false},
        {"function 1", Value::function(1), false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.word.is_nil(), c.nil) << c.name;
        EXPECT_EQ(c.word.is_unbound(), c.unbound) << c.name;
        EXPECT_EQ(c.word.is_unset(), c.unset) << c.name;
        EXPECT_EQ(c.word.is_unfilled(), c.unfilled) << c.name;
    }
    EXPECT_NE(Value::unbound().bits, Value::nil().bits);
    EXPECT_FALSE(Value::unbound().is_counted());
    EXPECT_EQ(Value::unbound().raw_tag(), static_cast<uint32_t>(Tag::Nil));
}

// One integer at or near an edge. For those that need a block, bits stays 0 and is not compared,
// because the block's address is not known beforehand.
struct IntEdge {
    int64_t n;
    bool small;
    uint64_t bits;  // for small ones
};

TEST(ValueLayout, IntsBeyondFortySevenBitsBecomeBigIntegersAndComeBack) {
    // Bit 46 is the sign bit of the payload, so 2^46 is the first positive value that does not
    // fit. The same bit pattern read as a payload means -2^46, which is why -k becomes
    // 0x7FF8400000000000.
    constexpr int64_t k = int64_t{1} << 46;
    const IntEdge edges[] = {
        {k - 1, true, 0x7FF83FFFFFFFFFFF},
        {k, false, 0},
        {-k, true, 0x7FF8400000000000},
        {-k - 1, false, 0},
        {0, true, 0x7FF8000000000000},
        {-1, true, 0x7FF87FFFFFFFFFFF},
        {std::numeric_limits<int64_t>::max(), false, 0},
        {std::numeric_limits<int64_t>::min(), false, 0},
    };
    for (const IntEdge& e : edges) {
        SCOPED_TRACE(e.n);
        Value v = morvel::values::value_from_i64(e.n);
        if (e.small) {
            ASSERT_TRUE(v.is_int());
            EXPECT_EQ(v.bits, e.bits);
            EXPECT_EQ(v.as_int(), e.n);
        } else {
            ASSERT_TRUE(v.is_bigint());
            // kAddressMask clears the low three bits, so a block address with one of them set
            // could not be read back whole.
            EXPECT_EQ((v.bits & 7), 0u);
        }
        // integer_to_i64() and value_drop() take both forms, so from here on the loop need not
        // know whether it holds a plain int or a block it must give back.
        EXPECT_EQ(morvel::values::integer_to_i64(v), e.n);
        ASSERT_TRUE(morvel::values::value_drop(v).ok());
    }
}

// A quiet NaN has bits 51 to 62 all set, which is exactly the box, so one stored unchanged would
// pass for a boxed word: 0x7FFB000000001000 carries tag 6, BigInt. The canonical pattern has bit
// 51 clear and bit 0 set, which is still a NaN but not boxed.
TEST(ValueLayout, EveryQuietNanPatternIsStoredAsTheCanonicalNan) {
    const uint64_t patterns[] = {
        0xFFF8000000000000,  // 0.0 / 0.0 on x86-64
        0x7FF8000000000000,  // positive quiet NaN
        0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x7FF8000000000001,
        0x7FFB000000001000,  // would read as a big-integer word
    };
    for (uint64_t p : patterns) {
        SCOPED_TRACE(p);
        Value v = Value::from_double(std::bit_cast<double>(p));
        EXPECT_EQ(v.bits, layout::kCanonicalNaN);
        EXPECT_TRUE(v.is_double());
        EXPECT_TRUE(std::isnan(v.as_double()));
    }
    // volatile keeps the compiler from folding the division, so this NaN is made at run time.
    volatile double zero = 0.0;
    EXPECT_EQ(Value::from_double(zero / zero).bits, layout::kCanonicalNaN);
}

// The infinities have bit 51 clear and so lie outside the box. The last value is the canonical NaN
// itself, which must come through unchanged. Bits are compared because == takes 0.0 and -0.0 as
// equal and no NaN as equal to itself.
TEST(ValueLayout, OrdinaryDoublesKeepTheirBits) {
    const double values[] = {0.0, -0.0, 1.0, -2.5, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(), std::bit_cast<double>(uint64_t{0x7FF0000000000001})};
    for (double d : values) {
        SCOPED_TRACE(d);
        Value v = Value::from_double(d);
        EXPECT_TRUE(v.is_double());
        EXPECT_EQ(v.bits, std::bit_cast<uint64_t>(d));
    }
    EXPECT_TRUE(std::signbit(Value::from_double(-0.0).as_double()));
}

// A wrong kind is not reported: nil, true and 3.0 all give 0, so a caller that must tell them from
// a real 0 has to test the tag first.
TEST(JitUnboxing, IntReadsPayloadAllOnesIsMinusOneOthersZero) {
    EXPECT_EQ(morvel_unbox_int(0x7FF87FFFFFFFFFFF), -1);
    // This is a boxed word with tag 15, not Int, yet its full payload must still give -1.
    EXPECT_EQ(morvel_unbox_int(0xFFFFFFFFFFFFFFFF), -1);
    EXPECT_EQ(morvel_unbox_int(Value::small_int(70368744177663).bits), 70368744177663);
    EXPECT_EQ(morvel_unbox_int(Value::small_int(-70368744177664).bits), -70368744177664);
    EXPECT_EQ(morvel_unbox_int(Value::nil().bits), 0);
    EXPECT_EQ(morvel_unbox_int(Value::boolean(true).bits), 0);
    EXPECT_EQ(morvel_unbox_int(Value::from_double(3.0).bits), 0);
    EXPECT_EQ(morvel_unbox_int(Value::symbol(5).bits), 0);
}

TEST(JitUnboxing, FloatReadsDoublesAndGivesZeroForBoxedWords) {
    EXPECT_EQ(morvel_unbox_float(Value::from_double(2.5).bits), 2.5);
    EXPECT_EQ(morvel_unbox_float(Value::nil().bits), 0.0);
    EXPECT_EQ(morvel_unbox_float(Value::small_int(7).bits), 0.0);
    EXPECT_EQ(morvel_unbox_float(Value::small_int(-1).bits), 0.0);
    // Compared by bits, since a NaN is not equal to itself; the canonical word must come back as
    // it is.
    double canonical = morvel_unbox_float(0x7FF0000000000001);
    EXPECT_EQ(std::bit_cast<uint64_t>(canonical), 0x7FF0000000000001u);
}

}  // namespace
