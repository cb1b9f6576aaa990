// The diagnostic text of words.
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/value_ops.h"
#include "values/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

using namespace morvel::values;

TEST(ValueText, ImmediateWords) {
    // Doubles are written without an exponent, so 1e21 takes 22 digits, and 2.0 reads the same as
    // the int 2. A symbol shows its index, not its text. The last word has tag 10, which belongs
    // to no kind, so its raw bits are shown.
    const struct {
        Value word;
        const char* text;
    } cases[] = {
        {Value::small_int(42), "42"},
        {Value::small_int(-7), "-7"},
        {Value::small_int(layout::kIntMin), "-70368744177664"},
        {Value::boolean(true), "true"},
        {Value::boolean(false), "false"},
        {Value::nil(), "nil"},
        {Value::from_double(2.0), "2"},
        {Value::from_double(-0.0), "-0"},
        {Value::from_double(0.1), "0.1"},
        {Value::from_double(-2.5), "-2.5"},
        {Value::from_double(1e-7), "0.0000001"},
        {Value::from_double(1e21), "1000000000000000000000"},
        {Value::from_double(std::nan("")), "NaN"},
        {Value::from_double(std::numeric_limits<double>::infinity()), "inf"},
        {Value::from_double(-std::numeric_limits<double>::infinity()), "-inf"},
        {Value::symbol(3), "sym#3"},
        {Value::py_handle(17), "pyobj#17"},
        {Value::struct_slot(0), "struct#0"},
        {Value::function(8), "vmfunc#8"},
        {Value::canary(), "INVALID(canary)"},
        {Value::from_bits(0x7FFD000000000010), "?\?\?(0x7ffd000000000010)"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.word), c.text) << std::hex << c.word.bits;
}

TEST(ValueText, DoublesReadBackExactly) {
    // The last literal has no exact double and is already rounded to -9007199254740992 here. The
    // smallest subnormal needs over 300 zeros after the point.
    const double values[] = {0.1 + 0.2, 1.0 / 3.0, 123456.789e10, std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(), -9007199254740993.0};
    for (double d : values) {
        std::string text = debug_text(Value::from_double(d));
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;  // stod refuses subnormals
    }
}

TEST(ValueText, BigIntegersAndComplexNumbers) {
    Value big = value_from_i64(-(int64_t{1} << 62));
    EXPECT_EQ(debug_text(big), "-4611686018427387904n");
    ASSERT_TRUE(value_drop(big).ok());
    auto parsed = integer_from_text("123456789012345678901", 10);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(debug_text(*parsed), "123456789012345678901n");
    ASSERT_TRUE(value_drop(*parsed).ok());

    Value complex = complex_new(1.0, 2.0);
    std::string text = debug_text(complex);
    char expected[64];
    // A complex number falls back to its raw bits, which hold a block address, so the expected
    // text is built at run time. The backslashes keep the question marks and the parenthesis from
    // forming a trigraph.
    std::snprintf(expected, sizeof expected, "?\?\?(0x%llx)", static_cast<unsigned long long>(complex.bits));
    EXPECT_EQ(text, expected);
    // Tag 8 fixes the first four hex digits at 7ffc; rfind() from position 0 matches only a
    // prefix.
    EXPECT_EQ(text.rfind("?\?\?(0x7ffc", 0), 0u) << text;
    ASSERT_TRUE(value_drop(complex).ok());
}

}  // namespace
