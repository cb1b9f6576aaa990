// Frozen values: exact bytes, round trips of every tag, decode errors, hostile counts and
// depth, and the debug text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "ir/frozen_binary.h"
#include "ir_samples.h"
#include "ir_test_helpers.h"

namespace frozen_binary_test {

using namespace morvel::ir;
using irt::hex;
using irt::to_hex;

// Checks the byte form of frozen values in both directions. Values are encoded and compared with
// exact bytes or decoded again, while hand-written hex drives the decoder into each kind of error.
// The decoder is held to a depth limit and must not trust the counts it reads, whereas encoding,
// comparing and destroying must cope with values far deeper than that limit. Sample values come
// from a shared helper, and the tests keep no state between them.
ByteBuffer encoded(const FrozenValue& value) {
    ByteBuffer out;
    encode_frozen(value, out);
    return out;
}

std::vector<FrozenValue> ints(std::initializer_list<int64_t> values) {
    std::vector<FrozenValue> out;
    for (auto v : values) out.push_back(FrozenValue::make_int(v));
    return out;
}

TEST(FrozenBinary, ExactBytes) {
    // The first byte is the tag, 00 for Int. The number follows in zigzag form, which keeps small
    // negatives short: n becomes 2n when it is not negative and -2n-1 otherwise, so 1 gives 02 and
    // -1 gives 01.
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_int(1))), "00 02");
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_int(-1))), "00 01");
    // The eight bytes of the double go out lowest first, so 3F F0, the top of 1.0, comes last.
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_float(1.0))), "01 00 00 00 00 00 00 F0 3F");
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_string("abc"))), "02 03 61 62 63");
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_bool(true))), "03 01");
    EXPECT_EQ(to_hex(encoded(FrozenValue::none())), "04");
    // After the tag comes the element count, then each element with its own tag: 00 02 is 1 and 00
    // 04 is 2.
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_list(ints({1, 2})))), "05 02 00 02 00 04");
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_tuple({}))), "06 00");
    std::vector<FrozenEntry> entries;
    entries.push_back({FrozenValue::make_int(1), FrozenValue::make_int(2)});
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_dict(std::move(entries)))), "07 01 00 02 00 04");
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_set(ints({5})))), "08 01 00 0A");
    EXPECT_EQ(to_hex(encoded(FrozenValue::make_bytes("\x01\xFF"))), "09 02 01 FF");
}

TEST(FrozenBinary, EverySampleRoundTripsExactly) {
    std::set<FrozenTag> tags;
    for (auto& sample : irt::frozen_samples()) {
        SCOPED_TRACE(sample.name);
        tags.insert(sample.value.tag());
        ByteBuffer bytes = encoded(sample.value);
        ByteReader reader(bytes);
        auto back = decode_frozen(reader);
        ASSERT_TRUE(back.ok()) << decode_error_text(back.error());
        EXPECT_EQ(reader.position(), bytes.size());
        EXPECT_TRUE(frozen_identical(*back, sample.value)) << frozen_debug_text(*back);
    }
    // Fails when a tag has no sample, so a newly added tag cannot go untested.
    EXPECT_EQ(tags.size(), kFrozenTagCount);
}

TEST(FrozenBinary, NanPayloadBitsSurvive) {
    const uint64_t bits = 0x7FF8000000ABCDEFull;
    double nan;
    // The bits are copied and compared as integers because a NaN is unequal even to itself, so
    // comparing doubles could not show that the payload survived.
    std::memcpy(&nan, &bits, sizeof nan);
    ByteBuffer bytes = encoded(FrozenValue::make_float(nan));
    double back = decode_frozen(bytes).value().as_float();
    uint64_t back_bits;
    std::memcpy(&back_bits, &back, sizeof back);
    EXPECT_EQ(back_bits, bits);
}

TEST(FrozenBinary, ListsLongerThanTheReservationCapGrowAsElementsArrive) {
    std::vector<FrozenValue> items;
    for (int k = 0; k < 40000; ++k) items.push_back(FrozenValue::make_int(k));
    ByteBuffer bytes = encoded(FrozenValue::make_list(std::move(items)));
    auto back = decode_frozen(bytes);
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->items().size(), 40000u);
    EXPECT_EQ(back->items()[39999].as_int(), 39999);
}

TEST(FrozenBinary, TrailingBytesAreIgnored) {
    // 00 02 is a complete Int 1. The reader stops at position 2, so a caller can go on reading
    // from the byte after the value.
    ByteBuffer bytes = hex("00 02 FF");
    ByteReader reader(bytes);
    auto value = decode_frozen(reader);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->as_int(), 1);
    EXPECT_EQ(reader.position(), 2u);
}

TEST(FrozenBinary, DecodeErrors) {
    struct Case {
        const char* name;
        const char* bytes;
        DecodeError error;
    };
    // Several cases sit on the edge of a varint. 80 80 80 80 0F still fits 32 bits and fails only
    // as an unknown tag, while a last byte of 10 would be 2^32 and overflows. In a 64-bit number
    // nine bytes carry 63 bits, so the tenth may add only one, and 02 is too big. Counts larger
    // than the input can hold are reported as EndOfInput.
    const Case cases[] = {
        {"empty input", "", DecodeError::EndOfInput},
        {"tag 10", "0A", DecodeError::BadTag},
        {"tag 127", "7F", DecodeError::BadTag},
        {"large tag", "80 80 80 80 0F", DecodeError::BadTag},
        {"over-long tag", "80 80 80 80 10", DecodeError::BadVarint},
        {"bool 2", "03 02", DecodeError::BadBool},
        {"string cut short", "02 05 61", DecodeError::EndOfInput},
        {"string not utf-8", "02 02 C3 28", DecodeError::BadUtf8},
        {"float cut short", "01 00 00", DecodeError::EndOfInput},
        {"int tenth byte too big", "00 FF FF FF FF FF FF FF FF FF 02", DecodeError::BadVarint},
        {"count 2^40 in a short input", "05 80 80 80 80 80 20 04 04", DecodeError::EndOfInput},
        {"dict count beyond input", "07 FF FF FF FF 0F 04", DecodeError::EndOfInput},
        {"dict missing value", "07 01 04", DecodeError::EndOfInput},
        {"bytes length beyond input", "09 FF FF FF FF FF FF FF FF 7F 00", DecodeError::EndOfInput},
        {"bad element inside list", "05 03 04 03 07 04", DecodeError::BadBool},
        {"bad tag inside dict", "07 01 04 0B", DecodeError::BadTag},
    };
    for (const auto& c : cases) {
        ByteBuffer bytes = hex(c.bytes);
        auto r = decode_frozen(bytes);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << decode_error_text(r.error());
    }
}

// Lengths and counts come before their content, so a cut must show up as missing bytes. This also
// holds for a string cut inside a character: the length has to be checked before the UTF-8.
TEST(FrozenBinary, EveryProperPrefixOfAValidEncodingIsEndOfInput) {
    for (auto& sample : irt::frozen_samples()) {
        ByteBuffer bytes = encoded(sample.value);
        for (size_t n = 0; n < bytes.size(); ++n) {
            auto r = decode_frozen(std::span<const uint8_t>(bytes.data(), n));
            ASSERT_FALSE(r.ok()) << sample.name << " prefix " << n;
            EXPECT_EQ(r.error(), DecodeError::EndOfInput) << sample.name << " prefix " << n;
        }
    }
}

ByteBuffer nested_lists(size_t depth) {
    ByteBuffer bytes;
    // Each round adds a list of one element, and the None at the end is the last level, so a depth
    // of 3 gives 05 01 05 01 04.
    for (size_t k = 1; k < depth; ++k) {
        bytes.push_back(0x05);
        bytes.push_back(0x01);
    }
    bytes.push_back(0x04);
    return bytes;
}

TEST(FrozenBinary, NestingIsBoundedByTheDepthLimit) {
    EXPECT_TRUE(decode_frozen(nested_lists(kMaxFrozenDepth)).ok());
    auto too_deep = decode_frozen(nested_lists(kMaxFrozenDepth + 1));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error(), DecodeError::TooDeep);
    // A depth bomb far beyond the limit fails the same way without exhausting the stack.
    EXPECT_EQ(decode_frozen(nested_lists(1000000)).error(), DecodeError::TooDeep);
}

TEST(FrozenBinary, NestedClaimsOfManyElementsFailWithoutMultiplyingMemory) {
    // 900 nested lists each claiming 32768 elements over 40000 real ones: each level alone may
    // reserve, but together they stay within one element per input byte.
    ByteBuffer bytes;
    for (int level = 0; level < 900; ++level) {
        // 05 is the list tag and 80 80 02 is the count, 2 shifted left by 14 bits, or 32768.
        // Reserving that at each of the 900 levels would ask for about 29 million elements.
        for (uint8_t b : {0x05, 0x80, 0x80, 0x02}) bytes.push_back(b);
    }
    // The innermost list uses 32768 of these None values. The list around it finds only 7232 left
    // for the 32767 it still needs, so the input runs out.
    bytes.insert(bytes.end(), 40000, 0x04);
    EXPECT_EQ(decode_frozen(bytes).error(), DecodeError::EndOfInput);
}

TEST(FrozenValue, DeepValuesEncodeCompareAndDieIteratively) {
    FrozenValue value = FrozenValue::none();
    // Each round moves the value so far into a new list, giving 200000 lists around a None. One
    // stack frame per level could overflow the stack, also when the value is destroyed at the end
    // of the test.
    for (int k = 0; k < 200000; ++k) {
        std::vector<FrozenValue> items;
        items.push_back(std::move(value));
        value = FrozenValue::make_list(std::move(items));
    }
    ByteBuffer bytes = encoded(value);
    EXPECT_EQ(bytes, nested_lists(200001));
    EXPECT_TRUE(frozen_identical(value, value));
    EXPECT_FALSE(frozen_debug_text(value).empty());
}

TEST(FrozenValue, IdenticalComparesFloatsByBits) {
    // Bits and == disagree both ways: a NaN is identical to one with the same bits, while 0.0 and
    // -0.0 differ in the sign bit.
    EXPECT_TRUE(frozen_identical(FrozenValue::make_float(std::nan("")), FrozenValue::make_float(std::nan(""))));
    EXPECT_FALSE(frozen_identical(FrozenValue::make_float(0.0), FrozenValue::make_float(-0.0)));
    EXPECT_FALSE(frozen_identical(FrozenValue::make_list({}), FrozenValue::make_tuple({})));
    EXPECT_FALSE(frozen_identical(FrozenValue::make_string("a"), FrozenValue::make_bytes("a")));
}

TEST(FrozenValue, DebugText) {
    std::vector<FrozenEntry> entries;
    entries.push_back({FrozenValue::make_string("k"), FrozenValue::make_int(1)});
    const std::pair<FrozenValue, const char*> cases[] = {
        {FrozenValue::make_int(5), "Int(5)"},
        {FrozenValue::make_float(1.5), "Float(1.5)"},
        {FrozenValue::make_float(2.0), "Float(2.0)"},
        {FrozenValue::make_string("a\"b\n"), "String(\"a\\\"b\\n\")"},
        {FrozenValue::make_bool(true), "Bool(true)"},
        {FrozenValue::none(), "None"},
        {FrozenValue::make_list(ints({1, 2})), "List([Int(1), Int(2)])"},
        {FrozenValue::make_tuple({}), "Tuple([])"},
        {FrozenValue::make_dict(std::move(entries)), "Dict([(String(\"k\"), Int(1))])"},
        {FrozenValue::make_set({}), "Set([])"},
        {FrozenValue::make_bytes("\x01\x02\xFF"), "Bytes([1, 2, 255])"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(frozen_debug_text(value), text);
}

}  // namespace frozen_binary_test
