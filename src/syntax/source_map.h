// SourceMap: position questions about one source text. Byte offsets to 1-based lines and
// columns (columns in bytes) and back, the text of a line, and a numbered excerpt with a marker
// under a byte range. Only the line feed ends a line.
//
// The line index is built on the first query that needs it and kept; that is the only change a
// query makes, which is why queries are not const. One thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::frontend {

struct LineColumn {
    size_t line;    // from 1
    size_t column;  // from 1, in bytes
    bool operator==(const LineColumn&) const = default;
};

class SourceMap {
public:
    static constexpr std::string_view kDefaultFilename = "<input>";

    explicit SourceMap(std::string source, std::string filename = std::string(kDefaultFilename));

    std::string_view source() const { return source_; }
    const std::string& filename() const { return filename_; }
    bool has_line_index() const { return line_starts_.has_value(); }

    // One more than the number of line feeds: an empty text has one (empty) line.
    size_t count_lines();

    // Never clamped: a line feed belongs to the line it ends, and offsets at or past the end
    // fall on the last line with a column counted past its end.
    LineColumn offset_to_line_col(size_t offset);

    // Absent for line 0 and lines past the last.
    std::optional<size_t> line_start_offset(size_t line);

    // The line without its line feed (a carriage return stays), ill-formed UTF-8 replaced by
    // U+FFFD; empty for line 0 and lines past the last.
    std::string line_text(size_t line);

    // The lines around `start_byte`, numbered in a gutter, with a caret-and-tilde marker under
    // the range [start_byte, end_byte) on its first line; `context_lines` lines before and after.
    std::string source_snippet(size_t start_byte, size_t end_byte, size_t context_lines);

private:
    const std::vector<size_t>& line_starts();
    // The raw bytes of a line that exists, without its line feed.
    std::string_view line_bytes(size_t line);

    std::string source_;
    std::string filename_;
    std::optional<std::vector<size_t>> line_starts_;
};

}  // namespace morvel::frontend
