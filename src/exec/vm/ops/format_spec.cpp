// Parsing of format specs in the mini-language's order of fields (fill and alignment, sign,
// z, #, 0, width, grouping, precision, type), refusing what the VM leaves to Python.
#include "exec/vm/ops/format_spec.h"

namespace morvel::vm::ops {

namespace {

constexpr bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits at `pos` as a number (pos moves past them); none when there are more than the limit.
std::optional<int32_t> read_number(std::string_view spec, size_t& pos, int32_t limit, bool& any) {
    int64_t number = 0;
    any = false;
    while (pos < spec.size() && is_digit(spec[pos])) {
        number = number * 10 + (spec[pos] - '0');
        if (number > limit) return std::nullopt;
        any = true;
        ++pos;
    }
    return static_cast<int32_t>(number);
}

// Grouping that Python accepts with the type; the rest it reports as an error itself.
constexpr bool grouping_allowed(char grouping, char type) {
    switch (type) {
        case 'd': case 'e': case 'f': case 'g': case 'E': case 'G': case '%': case 'F': case '\0': return true;
        case 'b': case 'o': case 'x': case 'X': return grouping == '_';
        default: return false;
    }
}

}  // namespace

std::optional<FormatSpec> parse_format_spec(std::string_view spec) {
    FormatSpec parsed;
    for (char c : spec) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    size_t pos = 0;
    if (spec.size() >= 2 && is_align(spec[1])) {
        parsed.fill = spec[0];
        parsed.fill_given = true;
        parsed.align = spec[1];
        pos = 2;
    } else if (!spec.empty() && is_align(spec[0])) {
        parsed.align = spec[0];
        pos = 1;
    }
    if (pos < spec.size() && (spec[pos] == '+' || spec[pos] == '-' || spec[pos] == ' ')) parsed.sign = spec[pos++];
    if (pos < spec.size() && spec[pos] == 'z') return std::nullopt;
    if (pos < spec.size() && spec[pos] == '#') {
        parsed.alternate = true;
        ++pos;
    }
    if (!parsed.fill_given && pos < spec.size() && spec[pos] == '0') {
        parsed.zero_flag = true;
        ++pos;
    }
    bool any = false;
    auto width = read_number(spec, pos, kMaxFastWidth, any);
    if (!width) return std::nullopt;
    if (any) parsed.width = *width;
    if (pos < spec.size() && (spec[pos] == ',' || spec[pos] == '_')) parsed.grouping = spec[pos++];
    // Both separators is Python's error to report.
    if (pos < spec.size() && (spec[pos] == ',' || spec[pos] == '_')) return std::nullopt;
    if (pos < spec.size() && spec[pos] == '.') {
        ++pos;
        auto precision = read_number(spec, pos, kMaxFastPrecision, any);
        if (!precision || !any) return std::nullopt;
        parsed.precision = *precision;
    }
    if (spec.size() - pos > 1) return std::nullopt;
    if (pos < spec.size()) parsed.type = spec[pos];
    if (parsed.grouping != '\0' && !grouping_allowed(parsed.grouping, parsed.type)) return std::nullopt;
    return parsed;
}

}  // namespace morvel::vm::ops
