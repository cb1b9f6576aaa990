// MORVEL_TRY and MORVEL_TRY_ASSIGN: early return of the first error, with or without a mapping
// of the error on the way, from Result values and from a status type of its own.
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using morvel::Result;
using morvel::err;

enum class DigitError { Empty, NotDigit };

// Reads the first character only, so "42" gives 4. Without the empty check, an empty string would
// read its terminator and come out as NotDigit.
Result<int, DigitError> digit(const std::string& s) {
    if (s.empty()) return err(DigitError::Empty);
    if (s[0] < '0' || s[0] > '9') return err(DigitError::NotDigit);
    return s[0] - '0';
}

Result<void, DigitError> nonzero(int v) {
    if (v == 0) return err(DigitError::NotDigit);
    return {};
}

// Logs each step that was passed, so the caller can tell at which macro the function returned. For
// "4" and "0" both digits parse, nonzero(0) fails, and steps ends at "second".
Result<int, DigitError> digit_pair(const std::string& a, const std::string& b, std::vector<std::string>& steps) {
    MORVEL_TRY_ASSIGN(int first, digit(a));
    steps.push_back("first");
    // Declared beforehand, so the macro below assigns to an existing variable, while the one above
    // declares its own in this scope.
    int second = -1;
    MORVEL_TRY_ASSIGN(second, digit(b));
    steps.push_back("second");
    MORVEL_TRY(nonzero(second));
    steps.push_back("checked");
    return first * 10 + second;
}

TEST(TryMacros, ReturnTheFirstErrorAndRunNothingAfterIt) {
    struct Case {
        std::string a, b;
        bool ok;
        int value;
        DigitError error;
        std::vector<std::string> steps;
    };
    // The error in the first row is a mere filler, since the loop reads error only when ok is
    // false.
    const Case cases[] = {
        {"4", "2", true, 42, {}, {"first", "second", "checked"}},
        {"", "2", false, 0, DigitError::Empty, {}},
        {"4", "x", false, 0, DigitError::NotDigit, {"first"}},
        {"4", "", false, 0, DigitError::Empty, {"first"}},
        {"4", "0", false, 0, DigitError::NotDigit, {"first", "second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + "," + c.b);
        std::vector<std::string> steps;
        auto got = digit_pair(c.a, c.b, steps);
        // Stops the test on a mismatch, so that value() and error() below are read only on the
        // side that holds.
        ASSERT_EQ(got.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(got.value(), c.value);
        } else {
            EXPECT_EQ(got.error(), c.error);
        }
        EXPECT_EQ(steps, c.steps);
    }
}

// Counts its calls, so a macro that evaluated its expression twice shows.
struct Counted {
    int calls = 0;
    // Hands out the running call number, so a value of 1 also proves that the result came from the
    // first call.
    Result<std::unique_ptr<int>, DigitError> next(bool fail) {
        ++calls;
        if (fail) return err(DigitError::Empty);
        return std::make_unique<int>(calls);
    }
    Result<void, DigitError> check(bool fail) {
        ++calls;
        if (fail) return err(DigitError::NotDigit);
        return {};
    }
};

Result<int, DigitError> take_once(Counted& counted, bool fail) {
    // A unique_ptr cannot be copied, so this compiles only if the macro moves the value out of the
    // Result.
    MORVEL_TRY_ASSIGN(std::unique_ptr<int> taken, counted.next(fail));
    return *taken;
}

Result<void, DigitError> check_once(Counted& counted, bool fail) {
    MORVEL_TRY(counted.check(fail));
    return {};
}

TEST(TryMacros, EvaluateTheExpressionOnce) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        Counted assign;
        auto taken = take_once(assign, fail);
        EXPECT_EQ(assign.calls, 1);
        EXPECT_EQ(taken.ok(), !fail);
        if (!fail) {
            EXPECT_EQ(taken.value(), 1);  // the value of the one call, moved out
        }

        Counted checked;
        EXPECT_EQ(check_once(checked, fail).ok(), !fail);
        EXPECT_EQ(checked.calls, 1);
    }
}

// Two errors of an outer step: the mapping may name an overload set or a member.
struct OuterError {
    std::string text;
};
// The error type picks the overload: DigitError lands here, the std::string of unmarked in the one
// below.
OuterError describe(DigitError e) { return {e == DigitError::Empty ? "empty" : "not a digit"}; }
OuterError describe(const std::string& text) { return {"text: " + text}; }

Result<void, std::string> unmarked(const std::string& s) {
    if (!s.empty() && s[0] == '!') return err(std::string("marked"));
    return {};
}

// The steps fail with std::string or DigitError, which the mapping turns into the one OuterError
// the function returns. "!" stops at the first step, so digit never gets to call it not a digit.
Result<int, OuterError> mapped_digit(const std::string& s) {
    MORVEL_TRY(unmarked(s), describe);
    MORVEL_TRY_ASSIGN(int d, digit(s), describe);
    MORVEL_TRY(nonzero(d), describe);
    return d;
}

class Reader {
public:
    Result<int, OuterError> read(const std::string& s) {
        // wrap is a private member function named without an object, so the macro has to call it
        // in the scope of read.
        MORVEL_TRY_ASSIGN(int d, digit(s), wrap);
        return d;
    }
    int wrapped = 0;

private:
    OuterError wrap(DigitError e) {
        ++wrapped;
        return {"read: " + describe(e).text};
    }
};

TEST(TryMacros, MapTheErrorOnTheWay) {
    EXPECT_EQ(mapped_digit("7").value(), 7);
    EXPECT_EQ(mapped_digit("").error().text, "empty");
    EXPECT_EQ(mapped_digit("q").error().text, "not a digit");
    EXPECT_EQ(mapped_digit("0").error().text, "not a digit");
    EXPECT_EQ(mapped_digit("!").error().text, "text: marked");

    Reader reader;
    EXPECT_EQ(reader.read("3").value(), 3);
    EXPECT_EQ(reader.wrapped, 0);
    EXPECT_EQ(reader.read("").error().text, "read: empty");
    EXPECT_EQ(reader.wrapped, 1);
}

}  // namespace

// A one-byte status of its own, as the emitters have: its failure carries nothing, and its
// to_error overload (found by argument-dependent lookup) says what a failed step returns.
namespace status_demo {

// Success is the default state; outside the class a failure can start only from failed(), as the
// constructor taking a bool is private.
class Status {
public:
    static Status failed() { return Status(false); }
    Status() = default;
    bool ok() const { return ok_; }

private:
    explicit Status(bool ok) : ok_(ok) {}
    bool ok_ = true;
};
Status to_error(Status) { return Status::failed(); }

Status step(bool fail, int& ran) {
    ++ran;
    return fail ? Status::failed() : Status();
}

// Each step raises ran before it can fail, so a failing first step leaves ran at 1 and a failing
// second at 2; finished stays false in both cases.
Status two_steps(bool fail_first, bool fail_second, int& ran, bool& finished) {
    MORVEL_TRY(step(fail_first, ran));
    MORVEL_TRY(step(fail_second, ran));
    finished = true;
    return {};
}

TEST(TryMacros, WorkOnAStatusTypeWithItsOwnOverload) {
    struct Case {
        bool fail_first, fail_second, ok;
        int ran;
    };
    for (const Case& c : {Case{false, false, true, 2}, Case{true, false, false, 1}, Case{false, true, false, 2}}) {
        int ran = 0;
        bool finished = false;
        EXPECT_EQ(two_steps(c.fail_first, c.fail_second, ran, finished).ok(), c.ok);
        EXPECT_EQ(finished, c.ok);
        EXPECT_EQ(ran, c.ran);
    }
}

}  // namespace status_demo
