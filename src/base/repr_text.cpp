// Escaped texts and plain floats for reprs.
#include "base/repr_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <utf8proc.h>

namespace morvel::ir {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_code_point_escape(std::string& out, uint32_t code_point) {
    char digits[8];
    size_t count = 0;
    do {
        digits[count++] = kHexDigits[code_point & 0xF];
        code_point >>= 4;
    } while (code_point != 0);
    out += "\\u{";
    while (count > 0) out.push_back(digits[--count]);
    out.push_back('}');
}

// Printable as Python's str.isprintable() sees it: everything but the control, format,
// surrogate, private-use, unassigned and separator categories, the ASCII space excepted.
bool is_printable(utf8proc_int32_t code_point) {
    if (code_point == ' ') return true;
    switch (utf8proc_category(code_point)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP: return false;
        default: return true;
    }
}

// utf8proc hands back a default record for code points outside its range, so the pointer can be
// followed without a null check.
bool is_grapheme_extending(utf8proc_int32_t code_point) {
    return utf8proc_get_property(code_point)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

}  // namespace

void append_repr_quoted(std::string& out, std::string_view text, CombiningEscape combining) {
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t code_point = -1;
        const utf8proc_ssize_t used =
            utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
        // A failed decode reports a negative length, so this one byte is escaped and scanning
        // resumes at the next: a lone 0xFF becomes \xff. Stepping by exactly one keeps the loop
        // moving and still lets a valid character right after a bad byte be decoded.
        if (used <= 0 || code_point < 0) {
            const auto byte = static_cast<uint8_t>(text[i]);
            out += "\\x";
            out.push_back(kHexDigits[byte >> 4]);
            out.push_back(kHexDigits[byte & 0xF]);
            ++i;
            continue;
        }
        switch (code_point) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (!is_printable(code_point) ||
                    (combining == CombiningEscape::Escape && is_grapheme_extending(code_point))) {
                    append_code_point_escape(out, static_cast<uint32_t>(code_point));
                } else {
                    out.append(text.substr(i, static_cast<size_t>(used)));
                }
        }
        i += static_cast<size_t>(used);
    }
    out.push_back('"');
}

void append_repr_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The longest plain text of a double (DBL_MAX, or the smallest subnormal) fits in 330 bytes.
    char buffer[400];
    // Fixed format without a precision gives the shortest digits that read back to the same
    // double, so 1e-7 becomes 0.0000001 and -0.0 becomes -0. No terminator is written, hence the
    // length taken from end.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec == std::errc()) out.append(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace morvel::ir
