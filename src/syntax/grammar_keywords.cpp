// Walks the "rules" of a grammar description and collects its vocabulary.
#include "syntax/grammar_keywords.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <utf8proc.h>

#include "syntax/grammar_description.h"
#include "syntax/json_document.h"

namespace morvel::frontend {

namespace {

// Unicode scalar values of a well-formed UTF-8 string (the JSON reader guarantees it).
std::vector<int32_t> code_points(std::string_view text) {
    std::vector<int32_t> out;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t cp;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &cp);
        if (used <= 0) break;
        out.push_back(cp);
        bytes += used;
        remaining -= used;
    }
    return out;
}

bool is_alphabetic(int32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_NL:
            return true;
        default:
            return false;
    }
}

bool all_alphabetic(const std::vector<int32_t>& cps) {
    for (int32_t cp : cps) {
        if (!is_alphabetic(cp)) return false;
    }
    return true;
}

// Letters only and at least two of them: "op" counts, "_" and "r" do not.
bool is_word_token(std::string_view value) {
    const auto cps = code_points(value);
    return cps.size() >= 2 && all_alphabetic(cps);
}

// Quotes, brackets and punctuation that delimit rather than operate.
constexpr std::array<std::string_view, 16> kDelimiterTokens = {
    "\"", "'", "#", "(", ")", ",", ".", ":", ";", "[", "]", "_", "{", "}", "\"\"\"", "'''",
};

bool is_operator_token(std::string_view value) {
    if (value.empty()) return false;
    if (value.find('\\') != std::string_view::npos || value.find('?') != std::string_view::npos) return false;
    const auto cps = code_points(value);
    if (cps.size() > 3 || all_alphabetic(cps)) return false;
    for (std::string_view delimiter : kDelimiterTokens) {
        if (value == delimiter) return false;
    }
    return true;
}

std::optional<std::string_view> string_member(const JsonValue& object, std::string_view name) {
    auto member = object.find(name);
    if (!member || !member->is_string()) return std::nullopt;
    return member->text();
}

bool has_type(const JsonValue& object, std::string_view type) {
    return object.is_object() && string_member(object, "type") == type;
}

// A member opens a block when, seen through any fields, it is "{" or the rule `block`.
bool opens_block(JsonValue member) {
    while (has_type(member, "FIELD")) {
        auto content = member.find("content");
        if (!content) return false;
        member = *content;
    }
    if (has_type(member, "STRING")) return string_member(member, "value") == "{";
    if (has_type(member, "SYMBOL")) return string_member(member, "name") == "block";
    return false;
}

// The first word of a sequence (possibly under one precedence wrapper) containing a block.
std::optional<std::string_view> block_keyword_of(const JsonValue& object) {
    JsonValue candidate = object;
    const auto type = string_member(object, "type");
    if (type == "PREC" || type == "PREC_LEFT" || type == "PREC_RIGHT" || type == "PREC_DYNAMIC") {
        auto content = object.find("content");
        if (!content || !content->is_object()) return std::nullopt;
        candidate = *content;
    }
    if (!has_type(candidate, "SEQ")) return std::nullopt;
    auto members = candidate.find("members");
    if (!members || !members->is_array() || members->size() == 0) return std::nullopt;
    const JsonValue first = members->element(0);
    if (!has_type(first, "STRING")) return std::nullopt;
    auto word = string_member(first, "value");
    if (!word || !is_word_token(*word)) return std::nullopt;
    for (uint32_t i = 0; i < members->size(); ++i) {
        if (opens_block(members->element(i))) return word;
    }
    return std::nullopt;
}

void collect(const JsonValue& object, GrammarKeywordSets& sets) {
    if (string_member(object, "type") == "STRING") {
        if (auto value = string_member(object, "value")) {
            if (is_word_token(*value)) sets.keywords.emplace(*value);
            if (is_operator_token(*value)) sets.operator_tokens.emplace(*value);
        }
    }
    if (auto word = block_keyword_of(object)) sets.block_keywords.emplace(*word);
}

}  // namespace

GrammarKeywordSets load_grammar_keywords(std::string_view description) {
    GrammarKeywordSets sets;
    auto document = JsonDocument::parse(description);
    if (!document) return sets;
    const JsonValue root = document->root();
    auto rules = root.find("rules");
    if (!rules) return sets;

    // Depth first with an explicit stack: descriptions are outside input and may nest deeply.
    std::vector<JsonValue> stack{*rules};
    while (!stack.empty()) {
        const JsonValue value = stack.back();
        stack.pop_back();
        if (value.is_object()) {
            collect(value, sets);
            for (uint32_t i = 0; i < value.size(); ++i) stack.push_back(value.member(i));
        } else if (value.is_array()) {
            for (uint32_t i = 0; i < value.size(); ++i) stack.push_back(value.element(i));
        }
    }
    return sets;
}

const GrammarKeywordSets& grammar_keywords() {
    // Never freed: readers on other threads may still use the sets while the process exits.
    static const GrammarKeywordSets* const sets = new GrammarKeywordSets(load_grammar_keywords(grammar_description()));
    return *sets;
}

}  // namespace morvel::frontend
