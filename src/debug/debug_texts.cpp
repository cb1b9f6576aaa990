/*
 * Builds the debugger's texts as strings and leaves the printing to the caller. Line feeds go
 * between entries, not after them, so each loop tests whether one is due before it adds an entry.
 * Only format_pause_text cuts its input into lines, through snippet_lines, because each of them
 * needs its own indent.
 */
#include "debug/debug_texts.h"

#include <array>

namespace morvel::debug {

namespace {

// The size is fixed at 18: removing a line without lowering it leaves an empty view, which prints
// as a blank last line. The command words have to be kept in step with the parser's table by hand.
constexpr std::array<std::string_view, 18> kHelpLines = {
    "Commands:",
    "  c, continue   - Continue execution",
    "  s, step       - Step into",
    "  n, next       - Step over",
    "  o, out        - Step out",
    "  b N           - Breakpoint at line N",
    "  rb N          - Remove breakpoint at line N",
    "  p EXPR        - Evaluate expression in scope",
    "  v, vars       - Show local variables",
    "  l, list       - Show source context",
    "  bt, backtrace - Show call stack",
    "  repl          - Enter interactive REPL in current scope",
    "  q, quit       - Abort",
    "  h, help       - This help",
    "  (empty)       - Repeat last action",
    "",
    "In REPL mode, all debug commands are available.",
    "Unknown input is evaluated as a Morvel expression.",
};

}  // namespace

// The views point into snippet, whose text must outlive them. "a\r\nb\n" gives "a" and "b";
// "a\n\nb" keeps its empty middle line.
std::vector<std::string_view> snippet_lines(std::string_view snippet) {
    std::vector<std::string_view> lines;
    while (!snippet.empty()) {
        const size_t feed = snippet.find('\n');
        std::string_view line = snippet.substr(0, feed);
        // Without a line feed after it, a final carriage return stays in the line.
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        snippet.remove_prefix(feed + 1);
    }
    return lines;
}

std::string format_locals_text(const std::vector<NamedText>& locals) {
    if (locals.empty()) return "  (no local variables)";
    std::string text;
    for (const auto& [name, value] : locals) {
        // Each entry starts with blanks, so text is empty only before the first one.
        if (!text.empty()) text += '\n';
        text += "  " + name + " = " + value;
    }
    return text;
}

std::string format_pause_text(std::uint32_t line, std::uint32_t col, std::string_view snippet) {
    std::string text = "\nStopped at line " + std::to_string(line) + ", col " + std::to_string(col);
    for (std::string_view snippet_line : snippet_lines(snippet)) {
        text += "\n  ";
        text += snippet_line;
    }
    return text;
}

std::string format_backtrace_text(const std::vector<BacktraceFrame>& frames) {
    if (frames.empty()) return "  (at top level)";
    std::string text;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) text += '\n';
        text += "  #" + std::to_string(i) + " " + frames[i].first + " at line " + std::to_string(frames[i].second);
    }
    return text;
}

std::string debug_help_text() {
    std::string text;
    for (size_t i = 0; i < kHelpLines.size(); ++i) {
        if (i > 0) text += '\n';
        text += kHelpLines[i];
    }
    return text;
}

std::string_view debug_header_text() { return "Morvel Debugger\nType 'h' for help."; }

std::string format_unknown_command(std::string_view command) {
    return "Unknown command: " + std::string(command) + ". Type 'h' for help.";
}

}  // namespace morvel::debug
