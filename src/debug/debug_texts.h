// The fixed texts the console debugger prints: where a program stopped, its locals, its calls,
// the help, the header and the unknown-command line. None ends with a line feed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::debug {

using NamedText = std::pair<std::string, std::string>;
using BacktraceFrame = std::pair<std::string, std::uint32_t>;  // function name, line

// "  name = value" per pair, one per line; "  (no local variables)" for none.
std::string format_locals_text(const std::vector<NamedText>& locals);

// "\nStopped at line L, col C" and each snippet line indented by two blanks.
std::string format_pause_text(std::uint32_t line, std::uint32_t col, std::string_view snippet);

// "  #i name at line L" per frame, in the order given; "  (at top level)" for none.
std::string format_backtrace_text(const std::vector<BacktraceFrame>& frames);

std::string debug_help_text();
std::string_view debug_header_text();
std::string format_unknown_command(std::string_view command);

// The snippet's lines: split at line feeds, a carriage return before one dropped, no empty line
// after a final line feed.
std::vector<std::string_view> snippet_lines(std::string_view snippet);

}  // namespace morvel::debug
