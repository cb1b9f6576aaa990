// JSON token texts.
#include "ir/json_text.h"

#include <charconv>
#include <cmath>

namespace morvel::ir {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // control characters below.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHexDigits[byte >> 4]);
                    out.push_back(kHexDigits[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void append_json_int(std::string& out, int64_t value) {
    // An int64_t takes at most 20 characters, sign included, so to_chars cannot run out of room
    // and ec needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<size_t>(end - buffer));
}

void append_json_uint(std::string& out, uint64_t value) {
    // The largest uint64_t has 20 digits, so the same size is enough.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<size_t>(end - buffer));
}

void append_json_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[400];
    // Both zeros compare equal here, so signbit picks the sign to print.
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // The shortest digits in scientific form tell the exponent of the first significant digit.
    auto [sci_end, sci_ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<size_t>(sci_end - buffer));
    const size_t e_at = scientific.find('e');
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over: "1.5e+20" is read from
    // index 5, "2.5e-07" from index 4.
    std::from_chars(scientific.data() + e_at + (scientific[e_at + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                    exponent);
    if (exponent >= -5 && exponent <= 15) {
        // Overwrites the buffer that scientific views, so scientific must not be read again in
        // this branch.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        std::string_view plain(buffer, static_cast<size_t>(end - buffer));
        out += plain;
        if (plain.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    // "1.5e+20" and "2.5e-07": keep the sign, drop the exponent's leading zeros.
    out += scientific.substr(0, e_at + 2);
    // For "2.5e-07" this starts at index 5, skips the 0 and appends 7; the loop's bound keeps at
    // least one digit.
    size_t digit = e_at + 2;
    while (digit + 1 < scientific.size() && scientific[digit] == '0') ++digit;
    out += scientific.substr(digit);
}

}  // namespace morvel::ir
