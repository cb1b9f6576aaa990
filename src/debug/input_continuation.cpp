/*
 * Decides from characters alone, without parsing, whether typed input needs another line, and
 * folds continued lines together. Both input_is_incomplete and join_continued_lines ask
 * line_continues, so they agree on which endings go on. Open brackets count only for the first;
 * the second leaves lines inside them apart unless their ending continues.
 */
#include "debug/input_continuation.h"

#include <array>
#include <cstdint>

#include "syntax/unicode_white_space.h"

namespace morvel::debug {

namespace {

// Tokens after which an expression cannot end.
constexpr std::array<std::string_view, 16> kContinuationTokens = {
    ",", "\\", "+", "-", "*", "/", "%", "=", "|", "&", "^", "<", ">", " and", " or", "|>",
};

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view last_line(std::string_view text) {
    const size_t feed = text.rfind('\n');
    return feed == std::string_view::npos ? text : text.substr(feed + 1);
}

}  // namespace

// Surrounding white space is ignored: "a + " continues, and so do "b and" and a lone "and", but
// "band" does not.
bool line_continues(std::string_view line) {
    const std::string_view trimmed = frontend::trim_unicode_white_space(line);
    if (trimmed.empty()) return false;
    for (std::string_view token : kContinuationTokens) {
        if (token.front() == ' ') {
            // A word operator needs a word boundary before it (or to be the whole line).
            if (trimmed == token.substr(1) || ends_with(trimmed, token)) return true;
        } else if (ends_with(trimmed, token)) {
            return true;
        }
    }
    return false;
}

bool input_is_incomplete(std::string_view text) {
    std::int64_t braces = 0, parens = 0, brackets = 0;
    for (char c : text) {
        switch (c) {
            case '{': ++braces; break;
            case '}': --braces; break;
            case '(': ++parens; break;
            case ')': --parens; break;
            case '[': ++brackets; break;
            case ']': --brackets; break;
            default: break;
        }
    }
    // Each kind is counted by itself, so ")" does not make up for "[". A surplus closer gives a
    // negative count, which asks for no more input.
    if (braces > 0 || parens > 0 || brackets > 0) return true;
    // A trailing line feed leaves an empty last line; the line before it is the one typed.
    std::string_view body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    return line_continues(last_line(body));
}

std::string join_continued_lines(std::string_view text) {
    std::string joined;
    while (true) {
        const size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        // The last piece has no line feed to replace, so it is kept as typed even if it would
        // continue.
        if (feed == std::string_view::npos) {
            joined += line;
            break;
        }
        text.remove_prefix(feed + 1);
        if (line_continues(line)) {
            // Trimming also takes the line's indentation: "  f(1,\n2)" becomes "f(1, 2)".
            std::string_view kept = frontend::trim_unicode_white_space(line);
            if (!kept.empty() && kept.back() == '\\') kept.remove_suffix(1);
            joined += kept;
            joined += ' ';
        } else {
            joined += line;
            joined += '\n';
        }
    }
    return joined;
}

}  // namespace morvel::debug
