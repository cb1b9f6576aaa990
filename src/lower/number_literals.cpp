// Numeric literals: based integers (0x, 0b, 0o, signed 64-bit), decimal and imaginary suffixes,
// decimal integers of any size (Int, or BigInt beyond 64 bits), and doubles for everything else
// that reads as a number.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "ir/integer_text.h"
#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;

namespace {

enum class IntParseError { Empty, InvalidDigit, TooLarge, TooSmall };

std::string_view int_parse_reason(IntParseError error) {
    switch (error) {
    case IntParseError::Empty: return "cannot parse integer from empty string";
    case IntParseError::InvalidDigit: return "invalid digit found in string";
    case IntParseError::TooLarge: return "number too large to fit in target type";
    case IntParseError::TooSmall: return "number too small to fit in target type";
    }
    return "";
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The standard signed parse: an optional sign, then one or more digits of the base and
// nothing else. Digits are taken left to right, so the first fault met is the one reported.
Result<int64_t, IntParseError> parse_int64(std::string_view text, int base) {
    if (text.empty()) return err(IntParseError::Empty);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return err(IntParseError::InvalidDigit);
    }
    int64_t value = 0;
    for (char c : text) {
        const int digit = digit_value(c);
        if (digit >= base) return err(IntParseError::InvalidDigit);
        if (__builtin_mul_overflow(value, base, &value))
            return err(negative ? IntParseError::TooSmall : IntParseError::TooLarge);
        const bool overflow = negative ? __builtin_sub_overflow(value, digit, &value)
                                       : __builtin_add_overflow(value, digit, &value);
        if (overflow) return err(negative ? IntParseError::TooSmall : IntParseError::TooLarge);
    }
    return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The grammar's float forms: digits with an optional fraction and an optional exponent, or
// a fraction alone. Anything else is not a number here.
bool is_float_text(std::string_view text) {
    size_t i = 0;
    size_t mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == exponent_start) return false;
    }
    return i == text.size();
}

// Whether a well-formed float text whose conversion left the double range is above it (else
// it is below the smallest denormal): the decimal exponent of its first significant digit.
bool overflows_upward(std::string_view text) {
    const size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
        for (char c : digits) {
            // Saturate: an exponent this large decides the direction on its own.
            if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (c - '0');
        }
        if (negative) exponent = -exponent;
    }
    const size_t point = mantissa.find('.');
    const size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
    const size_t first_significant = mantissa.find_first_of("123456789");
    if (first_significant == std::string_view::npos) return false;
    // Position of the first significant digit relative to the decimal point.
    const int64_t position = first_significant < integer_digits
                                 ? static_cast<int64_t>(integer_digits - first_significant)
                                 : -static_cast<int64_t>(first_significant - integer_digits - 1);
    return position + exponent > 0;
}

std::optional<double> parse_double(std::string_view text) {
    if (!is_float_text(text)) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return overflows_upward(text) ? std::numeric_limits<double>::infinity() : 0.0;
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

std::optional<int> based_prefix(std::string_view text) {
    if (text.size() < 3 || text[0] != '0') return std::nullopt;
    switch (text[1]) {
    case 'x': case 'X': return 16;
    case 'b': case 'B': return 2;
    case 'o': case 'O': return 8;
    default: return std::nullopt;
    }
}

}  // namespace

ConvertResult convert_number(Converter& cv, TSNode node, const KindArgs&) {
    const std::string_view text = cv.text(node);

    if (const std::optional<int> base = based_prefix(text)) {
        Result<int64_t, IntParseError> parsed = parse_int64(text.substr(2), *base);
        if (parsed.ok()) return IR::make_int(parsed.value());
        return err(convert_error(ConvertErrorKind::InvalidBasedNumber,
                                 {std::to_string(*base), text, int_parse_reason(parsed.error())}));
    }
    if (!text.empty()) {
        const char last = text.back();
        if (last == 'd' || last == 'D') return IR::make_decimal(std::string(text.substr(0, text.size() - 1)));
        if (last == 'j' || last == 'J') return IR::make_imaginary(std::string(text.substr(0, text.size() - 1)));
    }
    if (Result<int64_t, IntParseError> parsed = parse_int64(text, 10); parsed.ok()) return IR::make_int(parsed.value());
    // A decimal integer beyond 64 bits stays exact: a double would silently lose its digits.
    if (all_digits(text)) {
        if (std::optional<IR> big = ir::integer_from_decimal_text(text)) return std::move(*big);
        return err(convert_error(ConvertErrorKind::IntegerLiteralTooLarge, {std::to_string(text.size())}));
    }
    if (const std::optional<double> value = parse_double(text)) return IR::make_float(*value);
    return err(convert_error(ConvertErrorKind::InvalidNumber, {text}));
}

}  // namespace morvel::frontend
