/*
 * Exercises Result through small functions that return a value or an err, including early return,
 * a void success and a move-only value.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using morvel::Result;
using morvel::err;

enum class ParseError { Empty, NotDigit };

Result<int, ParseError> parse_digit(const std::string& s) {
    // Without this check an empty string would yield its terminator at s[0] and report NotDigit.
    if (s.empty()) return err(ParseError::Empty);
    if (s[0] < '0' || s[0] > '9') return err(ParseError::NotDigit);
    return s[0] - '0';
}

// MORVEL_TRY returns the error from here at once, so both dereferences below it have a value. For
// "a" and "" the second string is never parsed.
Result<int, ParseError> sum_digits(const std::string& a, const std::string& b) {
    auto x = parse_digit(a);
    MORVEL_TRY(x);
    auto y = parse_digit(b);
    MORVEL_TRY(y);
    return *x + *y;
}

Result<void, std::string> check_positive(int v) {
    if (v <= 0) return err(std::string("not positive"));
    return {};
}

TEST(Result, CarriesValueOrError) {
    EXPECT_EQ(parse_digit("7").value(), 7);
    EXPECT_EQ(parse_digit("").error(), ParseError::Empty);
    EXPECT_EQ(parse_digit("x").error(), ParseError::NotDigit);
    EXPECT_EQ(parse_digit("x").value_or(-1), -1);
}

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(sum_digits("3", "4").value(), 7);
    EXPECT_EQ(sum_digits("a", "").error(), ParseError::NotDigit);
    EXPECT_EQ(sum_digits("1", "").error(), ParseError::Empty);
}

TEST(Result, VoidResultAndMoveOnlyValues) {
    EXPECT_TRUE(check_positive(1).ok());
    EXPECT_EQ(check_positive(0).error(), "not positive");
    Result<std::unique_ptr<int>, int> r(std::make_unique<int>(5));
    // A unique_ptr cannot be copied, so value() is called on an rvalue to move it out.
    std::unique_ptr<int> taken = std::move(r).value();
    EXPECT_EQ(*taken, 5);
}

}  // namespace
