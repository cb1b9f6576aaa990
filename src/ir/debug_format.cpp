// Float, string and byte-list building blocks of the debug texts.
#include "ir/debug_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/utf8.h"

namespace morvel::ir {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Digits are found lowest first and appended backwards: 0x1f is stored as 'f', '1' and written as
// "1f". Eight places hold any uint32_t, and the do loop gives zero its one digit.
void append_hex(std::string& out, uint32_t value) {
    char buffer[8];
    size_t n = 0;
    do {
        buffer[n++] = kHexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out.push_back(buffer[--n]);
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one.
size_t utf8_sequence_length(std::string_view text, size_t i) {
    auto lead = static_cast<uint8_t>(text[i]);
    // The lead byte only proposes a length, and is_valid_utf8 decides on the slice. A stray
    // continuation byte such as 0x80 yields 0, as does a sequence cut off by the end of the text.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    return is_valid_utf8(text.substr(i, length)) ? length : 0;
}

}  // namespace

void append_debug_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[64];
    double magnitude = std::fabs(value);
    // Zero needs its own test because it lies below 1e-4 but is written in plain form; negative
    // zero comes out as "-0.0".
    bool plain = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
    auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    // Without a precision argument to_chars writes the fewest digits that read back as the same
    // double. In the ranges chosen above both forms fit easily into the buffer.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string_view digits(buffer, static_cast<size_t>(end - buffer));
    if (plain) {
        out += digits;
        // A whole number has no point in fixed form, so 3 is written as "3.0" and still reads as a
        // float.
        if (digits.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    // Scientific: "1.5e-07" becomes "1.5e-7", "1e+16" becomes "1e16".
    size_t e = digits.find('e');
    out += digits.substr(0, e + 1);
    size_t i = e + 1;
    if (digits[i] == '+') {
        ++i;
    } else if (digits[i] == '-') {
        out.push_back('-');
        ++i;
    }
    while (i + 1 < digits.size() && digits[i] == '0') ++i;
    out += digits.substr(i);
}

void append_debug_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x80) {
            // A valid sequence is copied whole. A bad byte is escaped alone and the scan resumes
            // at the very next byte, so good text behind it is kept: FF 41 becomes \xffA.
            if (size_t length = utf8_sequence_length(text, i)) {
                out += text.substr(i, length);
                i += length;
            } else {
                out += "\\x";
                out.push_back(kHexDigits[c >> 4]);
                out.push_back(kHexDigits[c & 0xF]);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u{";
                append_hex(out, c);
                out.push_back('}');
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void append_debug_byte_list(std::string& out, std::string_view bytes) {
    out.push_back('[');
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        // The cast keeps the numbers within 0 to 255; where char is signed, byte FF would
        // otherwise print as -1.
        out += std::to_string(static_cast<uint8_t>(bytes[i]));
    }
    out.push_back(']');
}

}  // namespace morvel::ir
