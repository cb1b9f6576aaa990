// Escape decoding of string and byte-string bodies.
#include "lower/string_escapes.h"

#include <cstdint>
#include <optional>

namespace morvel::frontend {
namespace {

// The character every common escape stands for, if `c` names one.
std::optional<char> common_escape(char c) {
    switch (c) {
    case '\\': return '\\';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '"': return '"';
    case '\'': return '\'';
    default: return std::nullopt;
    }
}

// Byte length of the UTF-8 character that starts at text[i], kept within the text.
size_t char_length(std::string_view text, size_t i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length < text.size() - i ? length : text.size() - i;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters read as an unsigned 8-bit number in base 16: two hex digits, or a plus
// sign and one hex digit.
std::optional<uint8_t> parse_hex_byte(std::string_view two) {
    if (two.size() != 2) return std::nullopt;
    const int low = hex_value(two[1]);
    if (low < 0) return std::nullopt;
    if (two[0] == '+') return static_cast<uint8_t>(low);
    const int high = hex_value(two[0]);
    if (high < 0) return std::nullopt;
    return static_cast<uint8_t>(high * 16 + low);
}

}  // namespace

std::string unescape_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            if (const std::optional<char> decoded = common_escape(text[i + 1])) {
                out += *decoded;
                ++i;
                continue;
            }
        }
        // An unknown escape keeps its backslash; the character after it is copied next.
        out += c;
    }
    return out;
}

std::string unescape_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i++];
            continue;
        }
        const char next = text[i + 1];
        if (const std::optional<char> decoded = common_escape(next)) {
            out += *decoded;
            i += 2;
        } else if (next == '0') {
            out += '\0';
            i += 2;
        } else if (next == 'x') {
            // The two characters after the x, whatever their byte lengths.
            size_t end = i + 2;
            size_t count = 0;
            while (count < 2 && end < text.size()) {
                end += char_length(text, end);
                ++count;
            }
            const std::string_view digits = text.substr(i + 2, end - (i + 2));
            if (const std::optional<uint8_t> byte = count == 2 ? parse_hex_byte(digits) : std::nullopt) {
                out += static_cast<char>(*byte);
            } else {
                out += text.substr(i, end - i);
            }
            i = end;
        } else {
            out += text.substr(i, 1 + char_length(text, i + 1));
            i += 1 + char_length(text, i + 1);
        }
    }
    return out;
}

}  // namespace morvel::frontend
