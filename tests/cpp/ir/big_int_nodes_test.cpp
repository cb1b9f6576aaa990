// Integer nodes from decimal text: Int inside the signed 64-bit range, BigInt with canonical
// digits outside it, and the binary and JSON readers refusing BigInt payloads that are not
// canonical (so equal numbers are always equal nodes).
#include <gtest/gtest.h>

#include <string>

#include "ir/integer_text.h"
#include "ir/ir_binary.h"
#include "ir/ir_debug_text.h"
#include "ir/ir_json_default.h"
#include "ir/ir_json_reader.h"

namespace {

using namespace morvel::ir;

std::string node_text(std::string_view digits) {
    auto node = integer_from_decimal_text(digits);
    return node ? ir_debug_text(*node) : "<none>";
}

// The signed range is lopsided: 9223372036854775808 needs a BigInt while -9223372036854775808 is
// still an Int. Signs and leading zeros are dropped before the kind is chosen, so
// "0009223372036854775808" ends up as the same node as the text without the zeros.
TEST(BigIntNodes, DecimalTextBecomesIntOrBigIntAtTheSigned64BitEdges) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "Int(0)"},
        {"000", "Int(0)"},
        {"-0", "Int(0)"},
        {"+17", "Int(17)"},
        {"9223372036854775807", "Int(9223372036854775807)"},
        {"9223372036854775808", "BigInt(9223372036854775808)"},
        {"-9223372036854775808", "Int(-9223372036854775808)"},
        {"-9223372036854775809", "BigInt(-9223372036854775809)"},
        {"0009223372036854775808", "BigInt(9223372036854775808)"},
        {"12345678901234567890123", "BigInt(12345678901234567890123)"},
        {"99999999999999999999", "BigInt(99999999999999999999)"},
        {"", "<none>"},
        {"-", "<none>"},
        {"12a", "<none>"},
        {"1.0", "<none>"},
        {" 1", "<none>"},
        {"--1", "<none>"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(node_text(text), expected) << text;
}

// This check is stricter than integer_from_decimal_text, which takes "+17" or "000" and normalises
// them. Here a leading zero, a plus sign or a value that fits an Int gives false, because a
// payload has to be in its final form already.
TEST(BigIntNodes, OnlyCanonicalDigitsBeyond64BitsArePayloads) {
    const std::pair<const char*, bool> cases[] = {
        {"9223372036854775808", true},
        {"-9223372036854775809", true},
        {"123456789012345678901234567890", true},
        {"9223372036854775807", false},   // an Int
        {"-9223372036854775808", false},  // an Int
        {"09223372036854775808", false},  // leading zero
        {"+9223372036854775808", false},  // sign other than "-"
        {"-09223372036854775809", false},
        {"", false},
        {"-", false},
        {"92233720368547758080x", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_big_int_text(text), expected) << text;
}

// Builds the encoding by hand, so payloads that could not come from integer_from_decimal_text can
// be fed to the decoder. The length goes into a single byte, which is a complete varint only below
// 128; the longest text used here has 22 characters.
std::vector<uint8_t> big_int_bytes(std::string_view digits) {
    std::vector<uint8_t> bytes{26, static_cast<uint8_t>(digits.size())};
    bytes.insert(bytes.end(), digits.begin(), digits.end());
    return bytes;
}

TEST(BigIntNodes, BinaryFormRoundTripsAndRefusesOtherPayloads) {
    // The value is -2^128, so the minus sign has to travel inside the payload along with the
    // digits.
    auto node = integer_from_decimal_text("-340282366920938463463374607431768211456");
    ASSERT_TRUE(node);
    ByteBuffer out;
    encode_ir(*node, out);
    auto back = decode_ir(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(ir_debug_text(*back), "BigInt(-340282366920938463463374607431768211456)");

    // "12" and "-5" fit an Int, the third text has a leading zero, "1e30" is not all digits, and
    // the last two have no digits. The decoder reports BadInteger for them instead of repairing
    // the value.
    for (const char* digits : {"12", "-5", "0123456789012345678901", "1e30", "", "-"}) {
        auto refused = decode_ir(big_int_bytes(digits));
        ASSERT_FALSE(refused.ok()) << digits;
        EXPECT_EQ(refused.error(), DecodeError::BadInteger) << digits;
    }
}

TEST(BigIntNodes, JsonFormRoundTripsAndRefusesOtherPayloads) {
    // 2^65, well outside the signed 64-bit range.
    auto node = integer_from_decimal_text("36893488147419103232");
    ASSERT_TRUE(node);
    auto json = write_ir_json(*node);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(*json, R"({"BigInt":"36893488147419103232"})");
    auto back = read_ir_json(*json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(ir_debug_text(*back), "BigInt(36893488147419103232)");

    // The last text holds a valid BigInt value but writes it as a JSON number; the reader wants
    // the digits in a string.
    for (const char* text : {R"({"BigInt":"7"})", R"({"BigInt":"036893488147419103232"})", R"({"BigInt":"1x"})",
                             R"({"BigInt":36893488147419103232})"}) {
        auto refused = read_ir_json(text);
        EXPECT_FALSE(refused.ok()) << text;
    }
}

}  // namespace
