// The excerpt of SourceMap: numbered lines and the marker line under a byte range.
#include "syntax/source_map.h"

#include <algorithm>
#include <cstdint>

namespace morvel::frontend {

namespace {

// Offsets far past the end of the text would otherwise pad the marker line with one space per
// byte of distance, however large; beyond this many bytes past the end of the line the caret
// and tildes stop.
constexpr size_t kMaxMarkerOverhang = 4096;

size_t saturating_add(size_t a, size_t b) { return b > SIZE_MAX - a ? SIZE_MAX : a + b; }

size_t decimal_digits(size_t value) {
    size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

void append_gutter(std::string& out, size_t width, std::string_view number) {
    out.append("  ");
    out.append(width > number.size() ? width - number.size() : 0, ' ');
    out.append(number);
    out.append(" | ");
}

}  // namespace

std::string SourceMap::source_snippet(size_t start_byte, size_t end_byte, size_t context_lines) {
    const LineColumn start = offset_to_line_col(start_byte);
    const LineColumn end =
        end_byte > start_byte ? offset_to_line_col(end_byte) : LineColumn{start.line, saturating_add(start.column, 1)};
    const size_t line_count = count_lines();
    // From the sum even when the text has fewer lines, so the gutter does not depend on it.
    const size_t width = decimal_digits(saturating_add(start.line, context_lines));
    const size_t first_line = start.line > context_lines ? start.line - context_lines : 1;
    const size_t last_line = std::min(line_count, saturating_add(start.line, context_lines));

    std::string out;
    const auto append_line = [&](size_t line) {
        if (!out.empty()) out.push_back('\n');
        append_gutter(out, width, std::to_string(line));
        out.append(line_text(line));
    };
    for (size_t line = first_line; line < start.line; ++line) append_line(line);
    append_line(start.line);

    // A range that leaves its first line is marked to one column past that line's end. Columns
    // are bytes of the source, so the raw line length counts, not that of the decoded text.
    const size_t start_line_length = line_bytes(start.line).size();
    size_t marker_width;
    if (end.line == start.line) {
        marker_width = end.column > start.column ? end.column - start.column : 0;
    } else {
        marker_width = saturating_add(start_line_length, 2) - std::min(start.column, start_line_length + 2);
    }
    const size_t marker_room = saturating_add(start_line_length, kMaxMarkerOverhang);
    const size_t padding = std::min(start.column - 1, marker_room);
    const size_t tildes = std::min(marker_width > 1 ? marker_width - 1 : 0, marker_room - padding);
    out.push_back('\n');
    append_gutter(out, width, {});
    out.append(padding, ' ');
    out.push_back('^');
    out.append(tildes, '~');

    for (size_t line = start.line + 1; line <= last_line; ++line) append_line(line);
    return out;
}

}  // namespace morvel::frontend
