// The line index of SourceMap and the lookups built on it.
#include "syntax/source_map.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/utf8.h"

namespace morvel::frontend {

SourceMap::SourceMap(std::string source, std::string filename)
    : source_(std::move(source)), filename_(std::move(filename)) {}

const std::vector<size_t>& SourceMap::line_starts() {
    if (!line_starts_) {
        // Entry i is the offset where line i + 1 begins, in ascending order: "a\nb\n" gives 0, 2,
        // 4, the last being the empty line after the final line feed.
        std::vector<size_t> starts{0};
        const char* begin = source_.data();
        const char* end = begin + source_.size();
        for (const char* p = begin; p < end;) {
            const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (!found) break;
            const char* line_feed = static_cast<const char*>(found);
            starts.push_back(static_cast<size_t>(line_feed - begin) + 1);
            p = line_feed + 1;
        }
        // Stored only once complete, so an allocation failure midway leaves no partial index and
        // the next call builds it afresh.
        line_starts_ = std::move(starts);
    }
    return *line_starts_;
}

size_t SourceMap::count_lines() { return line_starts().size(); }

LineColumn SourceMap::offset_to_line_col(size_t offset) {
    const std::vector<size_t>& starts = line_starts();
    // Entries up to and including the offset; at least one, since entry 0 is 0.
    const size_t line = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
    const size_t from_start = offset - starts[line - 1];
    // Saturates instead of wrapping for an offset at the very top of the range.
    const size_t column = from_start == SIZE_MAX ? SIZE_MAX : from_start + 1;
    return {line, column};
}

std::optional<size_t> SourceMap::line_start_offset(size_t line) {
    const std::vector<size_t>& starts = line_starts();
    if (line == 0 || line > starts.size()) return std::nullopt;
    return starts[line - 1];
}

std::string_view SourceMap::line_bytes(size_t line) {
    const std::vector<size_t>& starts = line_starts();
    const size_t begin = starts[line - 1];
    // The next line's start minus one is the position of this line's feed, which the view leaves
    // out; the last line has none and runs to the end of the text.
    const size_t end = line < starts.size() ? starts[line] - 1 : source_.size();
    return std::string_view(source_).substr(begin, end - begin);
}

std::string SourceMap::line_text(size_t line) {
    // Checked here because line_bytes indexes the starts without a range check.
    if (line == 0 || line > count_lines()) return {};
    return decode_utf8_lossy(line_bytes(line));
}

}  // namespace morvel::frontend
