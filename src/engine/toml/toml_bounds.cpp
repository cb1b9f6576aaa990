#include "engine/toml/toml_bounds.h"

#include <vector>

namespace morvel::engine::toml {
namespace {

// The index of a string's last byte (or of the line break that cuts a one-line string short),
// counting the line breaks inside.
std::size_t string_end(std::string_view text, std::size_t start, std::size_t& line) {
    const char quote = text[start];
    const bool escapes = quote == '"';
    const bool multiline = text.substr(start, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
    std::size_t i = start + (multiline ? 3 : 1);
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (escapes && c == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
            ++i;
        } else if (c == '\n') {
            if (!multiline) return i - 1;
            ++line;
        } else if (c == quote && (!multiline || text.substr(i, 3) == text.substr(start, 3))) {
            return multiline ? i + 2 : i;
        }
    }
    return text.size();
}

}  // namespace

std::optional<std::string> exceeded_bound(std::string_view text) {
    if (text.size() > max_document_bytes) return "a document larger than 1 MiB";
    std::vector<char> open;  // the arrays and inline tables the scan is inside
    bool in_key = true;      // reading a key or a table header: its dots separate parts
    int parts = 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            if (open.empty()) {
                in_key = true;
                parts = 1;
            }
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            i = string_end(text, i, line);
        } else if (in_key) {
            if (c == '.' && ++parts > max_key_parts) {
                return "a dotted key or table name of more than " + std::to_string(max_key_parts) + " parts (at line " +
                       std::to_string(line) + ")";
            }
            if (c == '=') in_key = false;
            if (c == '}' && !open.empty()) {  // an empty inline table
                open.pop_back();
                in_key = false;
            }
        } else if (c == '[' || c == '{') {
            open.push_back(c);
            if (c == '{') {
                in_key = true;
                parts = 1;
            }
        } else if (c == ']' || c == '}') {
            if (!open.empty()) open.pop_back();
        } else if (c == ',' && !open.empty() && open.back() == '{') {
            in_key = true;
            parts = 1;
        }
    }
    return std::nullopt;
}

}  // namespace morvel::engine::toml
