/*
 * Turns the text of a literal into a double in stages: one sign is taken off, the special words
 * are compared without regard to case, and the rest must pass a strict grammar check before
 * std::from_chars converts it. Each branch yields a magnitude, and the sign is applied once at the
 * end. The failure texts are views of string literals, so they stay valid after the call.
 */
#include "compiler/literal_parsing.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace morvel::compiler {

namespace {

// `word` must be given in lower case, since the characters of `text` alone are folded.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

// Digits, an optional fraction and an optional exponent; at least one digit before the exponent.
bool is_decimal_number(std::string_view text) {
    size_t i = 0;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass, while "." and "e5"
    // stop here.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

}  // namespace

Result<double, std::string_view> parse_float_text(std::string_view text) {
    constexpr std::string_view kInvalid = "invalid float literal";
    if (text.empty()) return err(std::string_view("cannot parse float from empty string"));
    bool negative = false;
    std::string_view body = text;
    // One sign at most is removed: "+-1" leaves "-1", which the grammar check refuses although
    // from_chars would read the minus.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    double magnitude;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(body, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else {
        if (!is_decimal_number(body)) return err(kInvalid);
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
        if (ec == std::errc::result_out_of_range) {
            // from_chars refuses what the double range cannot hold; the value is 0 or infinity.
            std::string copy(body);
            // strtod needs a terminated string, which a view does not promise, hence the copy.
            // "1e999" becomes infinity and "1e-999" becomes 0.
            magnitude = std::strtod(copy.c_str(), nullptr);
        } else if (ec != std::errc() || end != body.data() + body.size()) {
            return err(kInvalid);
        }
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace morvel::compiler
