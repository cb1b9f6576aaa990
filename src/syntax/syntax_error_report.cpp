// Wording of the syntax-error report.
#include "syntax/syntax_error_report.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/suggest.h"
#include "base/utf8.h"
#include "syntax/foreign_keyword_hints.h"
#include "syntax/grammar_keywords.h"
#include "syntax/keyword_usage_hints.h"
#include "syntax/syntax_error_search.h"
#include "syntax/unicode_white_space.h"

namespace morvel::frontend {

namespace {

// Longer error texts are quoted by their start only.
constexpr size_t kQuotedTextBytes = 20;

std::string node_location(TSNode node) {
    const TSPoint start = ts_node_start_point(node);
    return syntax_error_location(uint64_t{start.row} + 1, uint64_t{start.column} + 1);
}

// The keywords as candidates, in the set's ascending order; the set never changes once built.
std::span<const std::string_view> keyword_candidates() {
    static const std::vector<std::string_view> candidates = [] {
        const OrderedStringSet& keywords = grammar_keywords().keywords;
        return std::vector<std::string_view>(keywords.begin(), keywords.end());
    }();
    return candidates;
}

// The word's leading run of name characters: "try" of "try:".
std::string_view leading_name(std::string_view word) {
    size_t end = 0;
    while (end < word.size()) {
        const char c = word[end];
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
        ++end;
    }
    return word.substr(0, end);
}

std::optional<std::string> hint_for(std::string_view word) {
    if (auto hint = foreign_keyword_hint(word)) return hint;
    // A keyword, also one with punctuation glued on ("try:"), is its own nearest keyword: what
    // helps is the shape of its construct, or nothing.
    const std::string_view name = leading_name(word);
    if (!name.empty() && grammar_keywords().keywords.contains(name)) return keyword_usage_hint(name);
    return suggest::format_did_you_mean(suggest::collect_suggestions(
        word, keyword_candidates(), suggest::kMaxSuggestions, suggest::kSuggestionThreshold));
}

std::string describe_missing_node(TSNode node) {
    std::string kind = ts_node_type(node);
    std::replace(kind.begin(), kind.end(), '_', ' ');
    return "Expected " + kind + " " + node_location(node);
}

// The node's bytes; offsets past the text (a caller passing the wrong text) are clipped.
std::string_view node_text(TSNode node, std::string_view source) {
    const size_t start = std::min<size_t>(ts_node_start_byte(node), source.size());
    const size_t end = std::clamp<size_t>(ts_node_end_byte(node), start, source.size());
    return source.substr(start, end - start);
}

std::string describe_error_node(TSNode node, std::string_view source) {
    const std::string_view text = node_text(node, source);
    if (trim_unicode_white_space(text).empty()) return "Syntax error " + node_location(node);
    // Quoted untrimmed, so line breaks and leading blanks inside the first bytes stay visible.
    const std::string_view quoted = utf8_prefix(text, kQuotedTextBytes);
    std::string message = "Unexpected token '" + std::string(quoted) + "' " + node_location(node);
    if (auto hint = hint_for(first_word(quoted))) {
        message += ". ";
        message += *hint;
    }
    return message;
}

}  // namespace

std::string syntax_error_location(uint64_t line, uint64_t column) {
    return "at line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::optional<std::string> describe_syntax_error(TSNode node, std::string_view source) {
    const std::optional<TSNode> error = first_syntax_error_node(node);
    if (!error) return std::nullopt;
    if (ts_node_is_error(*error)) return describe_error_node(*error, source);
    return describe_missing_node(*error);
}

}  // namespace morvel::frontend
