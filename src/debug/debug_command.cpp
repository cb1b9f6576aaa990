/*
 * Turns one typed debugger line into a ParsedCommand. parse_debugger_line splits off the first
 * word, looks up its lower-case form in kCommandTable and lets the matched kind decide how the
 * rest is read: as a line number, as an expression, or not at all. Input that fits nowhere comes
 * back as Unknown with the offending text, so callers need no separate error path.
 */
#include "debug/debug_command.h"

#include <optional>
#include <utility>

#include "syntax/unicode_white_space.h"

namespace morvel::debug {

namespace {

struct CommandWord {
    std::string_view word;
    DebugCommand kind;
};

// Words stand in lower case because the lookup compares them with a lowered word. Repeat and
// Unknown have no entry: an empty line gives the first, a failed lookup or a bad argument the
// second.
constexpr CommandWord kCommandTable[] = {
    {"c", DebugCommand::Continue},   {"continue", DebugCommand::Continue},
    {"s", DebugCommand::StepInto},   {"step", DebugCommand::StepInto},
    {"n", DebugCommand::StepOver},   {"next", DebugCommand::StepOver},
    {"o", DebugCommand::StepOut},    {"out", DebugCommand::StepOut},
    {"b", DebugCommand::Break},      {"break", DebugCommand::Break},
    {"rb", DebugCommand::RemoveBreak},
    {"p", DebugCommand::Print},      {"print", DebugCommand::Print},
    {"v", DebugCommand::Vars},       {"vars", DebugCommand::Vars},
    {"l", DebugCommand::List},       {"list", DebugCommand::List},
    {"bt", DebugCommand::Backtrace}, {"backtrace", DebugCommand::Backtrace},
    {"repl", DebugCommand::Repl},
    {"q", DebugCommand::Quit},       {"quit", DebugCommand::Quit},
    {"h", DebugCommand::Help},       {"help", DebugCommand::Help},
};

// Only A to Z change; the bytes of multi-byte UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// An optional "+" and one or more digits, at most 4294967295.
std::optional<std::uint32_t> line_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value stays at or below 42949672959 and cannot wrap;
        // 4294967296 is refused at its last digit.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

ParsedCommand unknown(std::string_view text) {
    return ParsedCommand{DebugCommand::Unknown, 0, std::string(text)};
}

}  // namespace

ParsedCommand parse_debugger_line(std::string_view line) {
    const std::string_view trimmed = frontend::trim_unicode_white_space(line);
    // A default ParsedCommand is Repeat.
    if (trimmed.empty()) return ParsedCommand{};
    // The trimmed text starts with its word, so the word's end is where the rest begins.
    const std::string_view word = frontend::first_word(trimmed);
    const std::string_view rest = frontend::trim_unicode_white_space(trimmed.substr(word.size()));
    const std::string lowered = ascii_lower(word);
    for (const CommandWord& entry : kCommandTable) {
        if (entry.word != lowered) continue;
        switch (entry.kind) {
            case DebugCommand::Break:
            case DebugCommand::RemoveBreak: {
                auto number = line_number(rest);
                // A bad argument reports the whole line, as in "b x"; an unmatched word is
                // reported alone.
                if (!number) return unknown(trimmed);
                return ParsedCommand{entry.kind, *number, ""};
            }
            case DebugCommand::Print:
                if (rest.empty()) return unknown(trimmed);
                return ParsedCommand{DebugCommand::Print, 0, std::string(rest)};
            default:
                return ParsedCommand{entry.kind, 0, ""};
        }
    }
    return unknown(word);
}

}  // namespace morvel::debug
