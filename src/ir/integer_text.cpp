/*
 * Parses decimal text into an Int or BigInt node and tests whether a text is a valid BigInt
 * payload. Both paths strip the sign, require digits and let one range check decide, so a payload
 * built here also passes the test.
 */
#include "ir/integer_text.h"

#include <cstdint>
#include <string>

namespace morvel::ir {
namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether canonical digits (no sign, no leading zero) exceed the magnitude limit of the sign:
// 9223372036854775807, or 9223372036854775808 for a negative number.
bool beyond_int64(std::string_view digits, bool negative) {
    constexpr std::string_view kMaxMagnitude = "9223372036854775807";
    constexpr std::string_view kMinMagnitude = "9223372036854775808";
    std::string_view limit = negative ? kMinMagnitude : kMaxMagnitude;
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    // At equal length, comparing digit strings as text orders them as numbers. 9223372036854775808
    // is beyond the positive limit but equals the negative one, so only its negative form is an
    // Int.
    return digits > limit;
}

}  // namespace

std::optional<IR> integer_from_decimal_text(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) return std::nullopt;
    size_t first = text.find_first_not_of('0');
    // Zeros alone, as in "000" or "-0", have no significant digit; the sign is dropped.
    if (first == std::string_view::npos) return IR::make_int(0);
    std::string_view digits = text.substr(first);
    if (digits.size() > kMaxIntegerDigits) return std::nullopt;
    if (!beyond_int64(digits, negative)) {
        // Accumulated as a negative number, so -2^63 needs no special case.
        int64_t value = 0;
        for (char c : digits) value = value * 10 - (c - '0');
        // Negating is safe from overflow: without a sign, the range check admits at most 2^63-1.
        return IR::make_int(negative ? value : -value);
    }
    std::string canonical;
    canonical.reserve(digits.size() + 1);
    if (negative) canonical += '-';
    canonical += digits;
    return IR::make_text(IRKind::BigInt, std::move(canonical));
}

bool is_big_int_text(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    // Refusing a leading zero also refuses "0" and "-0".
    if (!all_digits(text) || text.front() == '0' || text.size() > kMaxIntegerDigits) return false;
    return beyond_int64(text, negative);
}

}  // namespace morvel::ir
