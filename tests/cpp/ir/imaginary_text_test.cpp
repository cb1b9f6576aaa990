// Reading the number text of imaginary literals: what counts as a number and why others fail.
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "ir/python/ir_to_python.h"

namespace {

using morvel::ir::read_imaginary_text;

// Feeds texts to read_imaginary_text and checks the pair it returns: a value, and a failure that
// is null on success or else a message. Accepted are plain decimals, exponents, and infinity or
// NaN in any letter case; everything else tested must fail with a fixed message.
TEST(ImaginaryText, ReadsDecimalNumbers) {
    const std::pair<std::string_view, double> cases[] = {
        {"2.5", 2.5}, {"2", 2.0}, {"-3", -3.0}, {"+0.5", 0.5}, {"1e3", 1000.0}, {"1.5E-2", 0.015},
        {".5", 0.5},  {"5.", 5.0}, {"0", 0.0},
    };
    for (const auto& [text, expected] : cases) {
        auto read = read_imaginary_text(text);
        EXPECT_EQ(read.failure, nullptr) << text;
        EXPECT_DOUBLE_EQ(read.value, expected) << text;
    }
}

TEST(ImaginaryText, ReadsInfinityAndNanInAnyCase) {
    for (std::string_view text : {"inf", "INF", "-Infinity", "+iNfInItY"}) {
        auto read = read_imaginary_text(text);
        ASSERT_EQ(read.failure, nullptr) << text;
        EXPECT_TRUE(std::isinf(read.value)) << text;
        // Only a leading minus may set the sign, so "+iNfInItY" has to come out positive.
        EXPECT_EQ(std::signbit(read.value), text.front() == '-') << text;
    }
    for (std::string_view text : {"nan", "NaN", "-nan"}) {
        auto read = read_imaginary_text(text);
        ASSERT_EQ(read.failure, nullptr) << text;
        EXPECT_TRUE(std::isnan(read.value)) << text;
    }
}

TEST(ImaginaryText, RefusesTextsThatAreNotNumbers) {
    // Empty text has its own message, apart from the one for malformed text.
    EXPECT_STREQ(read_imaginary_text("").failure, "cannot parse float from empty string");
    // strtod alone would accept hex, surrounding blanks and partial numbers.
    for (std::string_view text : {"abc", "0x10", " 1", "1 ", "1e", "1e+", ".", "-", "1.2.3", "infinit", "nana", "1_0"}) {
        // Near misses such as "infinit" and "nana" begin with a valid word, so the whole text must
        // match.
        EXPECT_STREQ(read_imaginary_text(text).failure, "invalid float literal") << text;
    }
}

}  // namespace
