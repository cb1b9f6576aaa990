// The internal-error report: what one call of log_weird_error_py knows, and its JSON text
// (two-space indentation, one member per line, no line break after the closing brace).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace morvel::engine::weird_log {

// A details value as the report writes it.
using DetailValue = std::variant<bool, std::int64_t, std::string>;

struct TracebackFrame {
    std::optional<std::string> function;
    std::optional<std::string> filename;
    std::optional<std::uint32_t> line;
};

struct WeirdReport {
    std::string timestamp;
    std::string message;
    std::optional<std::string> cause;
    std::vector<std::pair<std::string, DetailValue>> details;
    std::optional<std::string> filename;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;
    std::optional<std::string> context;
    std::vector<TracebackFrame> traceback;
    std::optional<std::string> python_traceback;
    std::optional<std::string> python_version;
};

// A fault in a loop must not fill the disk: every text of a report is cut to this many bytes
// (at a character boundary) and a report keeps at most this many details and frames.
inline constexpr std::size_t max_report_text_bytes = 64 * 1024;
inline constexpr std::size_t max_report_items = 256;

std::string render_weird_report(const WeirdReport& report);

// "1970-01-01T00:00:00.000000+00:00" for a clock read as seconds and microseconds since the
// epoch; a clock before the epoch counts as the epoch itself.
std::string utc_timestamp(std::int64_t seconds, std::uint32_t microseconds);

// "weird_19700101_000000_{suffix}.json" from a timestamp of utc_timestamp.
std::string weird_log_file_name(std::string_view timestamp, std::string_view suffix);

// A JSON string: quotes, backslashes and control characters escaped, the rest as it is.
std::string json_string(std::string_view text);

}  // namespace morvel::engine::weird_log
