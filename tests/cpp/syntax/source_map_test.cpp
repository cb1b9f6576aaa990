// SourceMap: offsets to lines and columns, line starts, line texts and rendered excerpts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "syntax/source_map.h"

namespace {

using morvel::frontend::LineColumn;
using morvel::frontend::SourceMap;

// Checks how SourceMap turns byte offsets into one-based lines and columns, finds line starts and
// texts, and renders excerpts with a gutter and a marker. Most tests run a table and build a fresh
// SourceMap for each row, so no row depends on a line index built by an earlier one. Offsets,
// columns and marker widths count raw bytes, while line texts and excerpts show ill-formed bytes
// as the replacement character U+FFFD. Offsets past the end of the text are valid input
// throughout.
const std::string kReplacement = "\xEF\xBF\xBD";

// Line starts 0, 6 and 14; 19 bytes; no line feed at the end.
const std::string kThreeLines = "x = 1\ny = x +\nz = 3";

TEST(SourceMap, KeepsSourceAndFileName) {
    // The explicit length keeps the embedded NUL; built from the bare literal, the string would
    // end after "a".
    SourceMap named(std::string("a\0b", 3), "demo.mrv");
    EXPECT_EQ(named.source(), std::string_view("a\0b", 3));
    EXPECT_EQ(named.filename(), "demo.mrv");
    SourceMap unnamed("x");
    EXPECT_EQ(unnamed.filename(), "<input>");
}

TEST(SourceMap, BuildsTheLineIndexOnFirstQueryOnly) {
    SourceMap map(kThreeLines);
    // This check has to come before count_lines(), because that query is what builds the index.
    EXPECT_FALSE(map.has_line_index());
    EXPECT_EQ(map.count_lines(), 3u);
    EXPECT_TRUE(map.has_line_index());
}

TEST(SourceMap, CountsLinesByLineFeeds) {
    // The count is the number of line feeds plus one, so even the empty text has one line. A
    // carriage return alone ends nothing: "a\rb" is one line, while "a\r\nb" is two because of its
    // line feed.
    const struct {
        std::string source;
        size_t lines;
    } cases[] = {
        {"", 1}, {"a", 1}, {"a\n", 2}, {"\n\n", 3}, {"a\r\nb", 2}, {"a\rb", 1}, {kThreeLines, 3}, {"a\nb\n", 3},
    };
    for (const auto& c : cases) {
        SourceMap map(c.source);
        EXPECT_EQ(map.count_lines(), c.lines) << c.source;
    }
}

struct OffsetCase {
    std::string source;
    size_t offset;
    LineColumn expected;
};

TEST(SourceMap, MapsOffsetsToLinesAndByteColumns) {
    const OffsetCase cases[] = {
        {kThreeLines, 0, {1, 1}},
        {kThreeLines, 4, {1, 5}},
        {kThreeLines, 5, {1, 6}},    // the line feed belongs to the line it ends
        {kThreeLines, 6, {2, 1}},
        {kThreeLines, 10, {2, 5}},
        {kThreeLines, 13, {2, 8}},
        {kThreeLines, 14, {3, 1}},
        {kThreeLines, 18, {3, 5}},
        {kThreeLines, 19, {3, 6}},   // the end of the text
        {kThreeLines, 100, {3, 87}}, // past the end: last line, no clamping
        {"", 0, {1, 1}},
        {"", 3, {1, 4}},
        {"a\n", 1, {1, 2}},
        {"a\n", 2, {2, 1}},
        {"a\r\nb", 1, {1, 2}},        // the carriage return is part of line 1
        {"a\r\nb", 3, {2, 1}},
        {"a\rb", 2, {1, 3}},
        {"ab", 100, {1, 101}},
        {"\n\n", 1, {2, 1}},
        {"\xc3\xa9 = 1\n\xcf\x80 + x", 3, {1, 4}},  // columns count bytes
        {"\xc3\xa9 = 1\n\xcf\x80 + x", 10, {2, 4}},
    };
    for (const auto& c : cases) {
        SourceMap map(c.source);
        EXPECT_EQ(map.offset_to_line_col(c.offset), c.expected) << c.source << " @ " << c.offset;
    }
}

TEST(SourceMap, ColumnSaturatesAtTheTopOfTheOffsetRange) {
    SourceMap map("ab");
    EXPECT_EQ(map.offset_to_line_col(SIZE_MAX), (LineColumn{1, SIZE_MAX}));
    EXPECT_EQ(map.offset_to_line_col(SIZE_MAX - 1), (LineColumn{1, SIZE_MAX}));
    SourceMap two("a\nb");
    EXPECT_EQ(two.offset_to_line_col(SIZE_MAX), (LineColumn{2, SIZE_MAX - 1}));
}

TEST(SourceMap, LineStartsAndTexts) {
    const struct {
        std::string source;
        size_t line;
        std::optional<size_t> start;
        std::string text;
    } cases[] = {
        {kThreeLines, 1, 0, "x = 1"},
        {kThreeLines, 2, 6, "y = x +"},
        {kThreeLines, 3, 14, "z = 3"},  // the last line runs to the end of the text
        {kThreeLines, 0, std::nullopt, ""},
        {kThreeLines, 4, std::nullopt, ""},
        {kThreeLines, SIZE_MAX, std::nullopt, ""},
        {"", 1, 0, ""},
        {"", 2, std::nullopt, ""},
        {"a\n", 2, 2, ""},              // a final line feed leaves an empty last line
        {"a\r\nb", 1, 0, "a\r"},
        {"a\r\nb", 2, 3, "b"},
        {"\n\n", 2, 1, ""},
        {"\xc3\xa9\n\xcf\x80", 2, 3, "\xcf\x80"},
        {"a\xff" "b\n\xe2\x82", 1, 0, "a" + kReplacement + "b"},
        {"a\xff" "b\n\xe2\x82", 2, 4, kReplacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " line " + std::to_string(c.line));
        SourceMap map(c.source);
        EXPECT_EQ(map.line_start_offset(c.line), c.start);
        EXPECT_EQ(map.line_text(c.line), c.text);
    }
}

// The range runs from start up to but not including end, in bytes; context is the number of lines
// wanted on each side of the line that holds start.
struct SnippetCase {
    const char* label;
    std::string source;
    size_t start;
    size_t end;
    size_t context;
    std::string expected;
};

// Five lines; starts 0, 4, 11, 14, 19.
const std::string kFiveLines = "aaa\nbbbbbb\ncc\ndddd\neeeee";
// Nine lines "l1" to "l9"; line n starts at 3 * (n - 1).
const std::string kNineLines = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9";

TEST(SourceMap, RendersExcerptsWithGutterAndMarker) {
    const SnippetCase cases[] = {
        {"the worked example", kThreeLines, 10, 13, 1,
         "  1 | x = 1\n"
         "  2 | y = x +\n"
         "    |     ^~~\n"
         "  3 | z = 3"},
        {"no context", kThreeLines, 10, 13, 0, "  2 | y = x +\n    |     ^~~"},
        {"one byte is a caret only", kThreeLines, 0, 1, 0, "  1 | x = 1\n    | ^"},
        {"an empty range is a caret", kThreeLines, 10, 10, 0, "  2 | y = x +\n    |     ^"},
        {"an end below the start is a caret", kThreeLines, 10, 2, 0, "  2 | y = x +\n    |     ^"},
        {"a range onto later lines runs one past its first line", kFiveLines, 6, 16, 0,
         "  2 | bbbbbb\n    |   ^~~~~"},
        {"lines inside the range need context to appear", kFiveLines, 6, 16, 1,
         "  1 | aaa\n  2 | bbbbbb\n    |   ^~~~~\n  3 | cc"},
        {"enough context reaches the end line", kFiveLines, 6, 16, 2,
         "  1 | aaa\n  2 | bbbbbb\n    |   ^~~~~\n  3 | cc\n  4 | dddd"},
        {"a range ending on the line feed stays on its line", kFiveLines, 4, 10, 0,
         "  2 | bbbbbb\n    | ^~~~~~"},
        {"the gutter is as wide as start line plus context", kNineLines, 24, 26, 1,
         "   8 | l8\n   9 | l9\n     | ^~"},
        {"context beyond the first line starts at line 1", kFiveLines, 11, 12, 10,
         "   1 | aaa\n   2 | bbbbbb\n   3 | cc\n     | ^\n   4 | dddd\n   5 | eeeee"},
        {"an empty text", "", 0, 0, 0, "  1 | \n    | ^"},
        {"an empty text with context", "", 0, 5, 3, "  1 | \n    | ^~~~~"},
        {"a carriage return stays in the line", "a\r\nb", 0, 1, 1, "  1 | a\r\n    | ^\n  2 | b"},
        {"the last line without a line feed", "ab\ncd", 4, 5, 0, "  2 | cd\n    |  ^"},
        {"the end of the text", "ab\ncd", 5, 6, 0, "  2 | cd\n    |   ^"},
        {"past the end of the text", "ab", 5, 7, 0, "  1 | ab\n    |      ^~"},
        {"a final line feed leaves an empty line", "ab\n", 3, 3, 1, "  1 | ab\n  2 | \n    | ^"},
        {"columns count bytes", "\xc3\xa9 = 1", 3, 4, 0, "  1 | \xc3\xa9 = 1\n    |    ^"},
        {"the marker follows raw bytes of an ill-formed line", "a\xff\nb", 0, 4, 0,
         "  1 | a" + kReplacement + "\n    | ^~~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SourceMap map(c.source);
        EXPECT_EQ(map.source_snippet(c.start, c.end, c.context), c.expected);
    }
}

TEST(SourceMap, ExcerptOfHugeOffsetsIsBounded) {
    SourceMap map("ab");
    // The start line plus a context of SIZE_MAX must not wrap round, or the gutter would shrink.
    // The expected width of 20 digits assumes a 64-bit size_t.
    const std::string snippet = map.source_snippet(SIZE_MAX - 1, SIZE_MAX, SIZE_MAX);
    // The gutter is as wide as SIZE_MAX has digits (20); the caret stops 4096 bytes past the line.
    const std::string expected = "  " + std::string(19, ' ') + "1 | ab\n" + "  " + std::string(20, ' ') + " | " +
                                 std::string(2 + 4096, ' ') + "^";
    EXPECT_EQ(snippet, expected);
    // The limit holds for the marker's length as well as its indent: the caret stands at offset 0
    // and the tildes end at offset 2 + 4096, the column where the caret stood above.
    const std::string wide = map.source_snippet(0, SIZE_MAX, 0);
    EXPECT_EQ(wide, "  1 | ab\n    | ^" + std::string(2 + 4096, '~'));
}

TEST(SourceMap, ExcerptOfAModeratelyDistantOffsetPadsByBytes) {
    SourceMap map("ab");
    // Offset 1002 is 1000 bytes past the two-byte line, well under the 4096 limit, so the indent
    // is exact.
    EXPECT_EQ(map.source_snippet(1002, 1003, 0), "  1 | ab\n    | " + std::string(1002, ' ') + "^");
}

}  // namespace
