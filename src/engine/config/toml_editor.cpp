/*
 * Edits one entry of a TOML text by byte offsets instead of parsing it into values and writing it
 * anew. Scanner walks the text once and yields a list of statements, each with its decoded key
 * path and the offsets of its line and value. edit_toml_entry searches that list for the table and
 * the key, then cuts, replaces or inserts text at the offsets found. The offsets refer to the text
 * that was scanned, so one scan serves one edit.
 */
#include "engine/config/toml_editor.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <vector>

namespace morvel::engine::config {
namespace {

enum class StatementKind : std::uint8_t { KeyValue, Table, ArrayOfTables };

// One line-level statement of the document, with the byte offsets an edit needs.
struct Statement {
    StatementKind kind = StatementKind::KeyValue;
    std::vector<std::string> path;  // the key or header, its parts decoded
    std::size_t line_start = 0;     // the first byte of its line
    std::size_t value_start = 0;    // key/value only: the value's bytes
    // One past the value's last byte. Blanks and a comment after the value lie outside the range,
    // so a replacement keeps them.
    std::size_t value_end = 0;
    std::size_t end = 0;  // after its line end (or the end of the text)
};

using Scan = Result<std::vector<Statement>, std::string>;

// A cursor over the text: pos_ is the next byte to read, and the methods share it. A reader that
// returns false leaves pos_ near the place where it gave up, which is the byte that failure
// reports.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Blank lines and comment lines yield no statement, so an edit cannot touch them by offset.
    // For "a = 1 # x" and a "\n" the statement has line_start 0, value_start 4, value_end 5 and
    // end 10.
    Scan scan() {
        std::vector<Statement> statements;
        while (pos_ < text_.size()) {
            const std::size_t line_start = pos_;
            skip_blanks();
            // Blanks with no line end after them close the text; there is no statement left to
            // read.
            if (pos_ >= text_.size()) break;
            char c = text_[pos_];
            if (c == '\n' || c == '\r' || c == '#') {
                if (!finish_line()) return failure("a line that does not end");
                continue;
            }
            Statement statement;
            statement.line_start = line_start;
            if (c == '[') {
                statement.kind = StatementKind::Table;
                ++pos_;
                // The second bracket counts only when it directly follows the first, which is why
                // no blanks are skipped before this test.
                if (peek() == '[') {
                    statement.kind = StatementKind::ArrayOfTables;
                    ++pos_;
                }
                if (!read_key(statement.path)) return failure("an unreadable table header");
                skip_blanks();
                if (!take(']')) return failure("an unclosed table header");
                if (statement.kind == StatementKind::ArrayOfTables && !take(']')) {
                    return failure("an unclosed table header");
                }
            } else {
                if (!read_key(statement.path)) return failure("an unreadable key");
                skip_blanks();
                if (!take('=')) return failure("a key without '='");
                skip_blanks();
                statement.value_start = pos_;
                if (!skip_value()) return failure("an unreadable value");
                statement.value_end = pos_;
            }
            if (!finish_line()) return failure("text after a statement");
            statement.end = pos_;
            statements.push_back(std::move(statement));
        }
        return statements;
    }

private:
    Scan failure(const char* what) const {
        return err(std::string(what) + " at byte " + std::to_string(pos_));
    }

    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    // substr throws when its start is past the end, so callers make sure first that pos_ is within
    // the text.
    bool at(std::string_view word) const { return text_.substr(pos_).starts_with(word); }

    bool take(char c) {
        // peek also gives '\0' at the end of the text; the bounds test keeps that from passing as
        // a real byte.
        if (peek() != c || pos_ >= text_.size()) return false;
        ++pos_;
        return true;
    }

    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }

    // Stops before the '\n' so that finish_line can take it. The '\r' of a "\r\n" is swallowed
    // with the comment.
    void skip_comment() {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    }

    // Blanks, an optional comment, then the line end or the end of the text.
    bool finish_line() {
        skip_blanks();
        if (peek() == '#') skip_comment();
        if (pos_ >= text_.size()) return true;
        if (at("\r\n")) {
            pos_ += 2;
            return true;
        }
        // A '\r' without a '\n' after it is not accepted as a line end.
        return take('\n');
    }

    static bool bare_key_char(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }

    // Reads a dotted key part by part and decodes it, so a . "b.c" becomes the two parts a and
    // b.c, and a quoted "port" equals a bare port in later comparisons. Blanks after the last part
    // are consumed as well.
    bool read_key(std::vector<std::string>& path) {
        while (true) {
            skip_blanks();
            std::string part;
            char c = peek();
            if (c == '"') {
                if (!read_basic_string(part)) return false;
            } else if (c == '\'') {
                if (!read_literal_string(part)) return false;
            } else {
                const std::size_t start = pos_;
                while (pos_ < text_.size() && bare_key_char(text_[pos_])) ++pos_;
                // An empty bare part is refused, as in "a..b" or a line that starts with '='. The
                // quoted empty key goes through the branches above and is accepted.
                if (pos_ == start) return false;
                part = std::string(text_.substr(start, pos_ - start));
            }
            path.push_back(std::move(part));
            skip_blanks();
            if (peek() != '.') return true;
            ++pos_;
        }
    }

    // The branches give one to four bytes: 0xE9 becomes 0xC3 0xA9. read_hex has already refused
    // codes above 0x10FFFF, so four bytes are enough.
    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Needs exactly `digits` hex digits. Eight of them just fill the 32 bits, so the sum cannot
    // overflow before the range test at the end.
    bool read_hex(std::size_t digits, std::uint32_t& code) {
        code = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            char c = peek();
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
            code = code * 16 + digit;
            ++pos_;
        }
        return code <= 0x10FFFF;
    }

    // A one-line basic string, decoded (keys only).
    bool read_basic_string(std::string& out) {
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\n') return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            char escape = peek();
            // At the end of the text the escape is '\0', which the default case refuses, so pos_
            // is not used as an index after stepping past the end.
            ++pos_;
            std::uint32_t code = 0;
            switch (escape) {
                case 'b': out += '\b'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'f': out += '\f'; break;
                case 'r': out += '\r'; break;
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case 'u':
                    if (!read_hex(4, code)) return false;
                    append_utf8(out, code);
                    break;
                case 'U':
                    if (!read_hex(8, code)) return false;
                    append_utf8(out, code);
                    break;
                default: return false;
            }
        }
        return false;
    }

    bool read_literal_string(std::string& out) {
        ++pos_;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != '\'' && text_[pos_] != '\n') ++pos_;
        // The loop also stops at a line end or the end of the text; both mean the string was not
        // closed. Backslashes are ordinary text here.
        if (peek() != '\'') return false;
        out = std::string(text_.substr(start, pos_ - start));
        ++pos_;
        return true;
    }

    // Any string value, skipped: basic or literal, one line or several.
    bool skip_string() {
        const char quote = peek();
        const bool escapes = quote == '"';
        const std::string delimiter(3, quote);
        // The triple quote has to be tried first, or its first two quotes would pass for an empty
        // string. A real empty string has just two and takes the one-line path below.
        if (at(delimiter)) {
            pos_ += 3;
            while (pos_ < text_.size()) {
                if (escapes && text_[pos_] == '\\') {
                    // The escaped byte is skipped unseen, so \" does not close the string. This
                    // may carry pos_ past the end; the loop then stops and the string counts as
                    // unclosed.
                    pos_ += 2;
                    continue;
                }
                if (at(delimiter)) {
                    pos_ += 3;
                    // Up to two quotes right before the delimiter belong to the text.
                    for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++pos_;
                    return true;
                }
                ++pos_;
            }
            return false;
        }
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') return false;
            if (escapes && c == '\\') {
                pos_ += 2;
                continue;
            }
            ++pos_;
            if (c == quote) return true;
        }
        return false;
    }

    // Arrays and inline tables, with whatever they nest (strings and comments included).
    bool skip_bracketed() {
        // Both kinds of bracket share one counter, without a check that they pair up. For [1, {a =
        // [2]}] it runs 1, 2, 3, 2, 1, 0 and the value ends at the last bracket.
        int depth = 0;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            // Strings and comments are passed over whole, so that a bracket inside them does not
            // change the depth.
            if (c == '"' || c == '\'') {
                if (!skip_string()) return false;
                continue;
            }
            if (c == '#') {
                skip_comment();
                continue;
            }
            ++pos_;
            if (c == '[' || c == '{') ++depth;
            if ((c == ']' || c == '}') && --depth == 0) return true;
        }
        return false;
    }

    // The first character decides how the end is found. The value itself is not checked, only
    // delimited.
    bool skip_value() {
        char c = peek();
        if (c == '"' || c == '\'') return skip_string();
        if (c == '[' || c == '{') return skip_bracketed();
        // Numbers, booleans and dates: up to a comment or the line end, trailing blanks left out.
        const std::size_t start = pos_;
        // One past the last byte that is not a blank. In "8080  # port" it stays after the final
        // 0, while in "1979-05-27 07:32:00" it moves on past the inner space.
        std::size_t last = pos_;
        while (pos_ < text_.size() && text_[pos_] != '#' && text_[pos_] != '\n' && text_[pos_] != '\r') {
            ++pos_;
            if (text_[pos_ - 1] != ' ' && text_[pos_ - 1] != '\t') last = pos_;
        }
        pos_ = last;
        // Nothing between the '=' and the line end or comment is not a value.
        return last > start;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Compares the whole path, so server.port.min does not match {server, port}. Equal sizes are
// established first, which keeps the index in range.
bool path_is(const Statement& statement, std::initializer_list<std::string_view> parts) {
    if (statement.path.size() != parts.size()) return false;
    std::size_t i = 0;
    for (std::string_view part : parts) {
        if (statement.path[i++] != part) return false;
    }
    return true;
}

// True when the key can stand without quotes. An empty key cannot, so it is written as "".
bool bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The key my.key must come out as "my.key" in quotes; written bare, the dot would split it into
// two parts.
std::string key_spelling(std::string_view key) { return bare_key(key) ? std::string(key) : toml_basic_string(key); }

// The TOML text of the value, or nullopt for std::monostate, which the caller reads as a removal.
std::optional<std::string> rendered(const TomlEntryValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return std::string(*flag ? "true" : "false");
    if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    if (const std::string* text = std::get_if<std::string>(&value)) return toml_basic_string(*text);
    return std::nullopt;
}

// The document's own line end: the first one found, else "\n".
std::string line_end_of(std::string_view text) {
    std::size_t newline = text.find('\n');
    if (newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r') return "\r\n";
    return "\n";
}

// Testing for '\n' covers "\r\n" too.
bool ends_with_line_end(std::string_view text, std::size_t at) { return at > 0 && text[at - 1] == '\n'; }

// `line` inserted after the statement that ends at `at`.
std::string insert_line(std::string_view text, std::size_t at, const std::string& line, const std::string& eol) {
    std::string out(text.substr(0, at));
    // When the last line of the text has no line end, it gets one first; otherwise the new entry
    // would run on in the same line.
    if (!out.empty() && !ends_with_line_end(text, at)) out += eol;
    out += line;
    out += eol;
    out += text.substr(at);
    return out;
}

std::string replace_value(std::string_view text, const Statement& entry, const std::string& value) {
    std::string out(text.substr(0, entry.value_start));
    out += value;
    out += text.substr(entry.value_end);
    return out;
}

// Cuts from the start of the line to after its line end, so a comment behind the value goes too,
// and a value spread over several lines goes whole.
std::string remove_statement(std::string_view text, const Statement& entry) {
    std::string out(text.substr(0, entry.line_start));
    out += text.substr(entry.end);
    return out;
}

bool is_header(const Statement& statement) { return statement.kind != StatementKind::KeyValue; }

}  // namespace

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // char may be signed, and then bytes from 0x80 up would be negative, pass the test for
        // less than 0x20 and be escaped. As unsigned they are copied, which keeps UTF-8 sequences
        // intact.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// First finds how the document spells the table, then edits in that style: under its [table]
// header, among dotted keys such as table.key at the root, or as a new header at the end. Names
// are compared in decoded form, so the quoting used in the document does not matter.
Result<std::string, std::string> edit_toml_entry(std::string_view text, std::string_view table, std::string_view key,
                                                 const TomlEntryValue& value) {
    auto scanned = Scanner(text).scan();
    if (!scanned) return err("the document cannot be edited: " + std::move(scanned).error());
    const std::vector<Statement>& statements = *scanned;
    const std::optional<std::string> new_value = rendered(value);
    const std::string eol = line_end_of(text);
    const std::string quoted_table = key_spelling(table);

    // Where the table lives: its header, dotted keys of the root, or nowhere yet.
    std::optional<std::size_t> header;
    std::vector<std::size_t> root_dotted;
    bool in_root = true;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const Statement& statement = statements[i];
        // TOML has no way back to the root after a header, so this stays false for the rest of the
        // list.
        if (is_header(statement)) in_root = false;
        if (statement.path.empty() || statement.path[0] != table) continue;
        if (statement.kind == StatementKind::ArrayOfTables && statement.path.size() == 1) {
            return err("'" + std::string(table) + "' is an array of tables, not a table");
        }
        // Only a header with exactly this name counts. [table.sub] has two parts and does not set
        // it.
        if (statement.kind == StatementKind::Table && statement.path.size() == 1) header = i;
        if (in_root && statement.kind == StatementKind::KeyValue) {
            if (statement.path.size() == 1) {
                return err("'" + std::string(table) + "' is a value at the top level, not a table");
            }
            // The root has a dotted key that begins with the table's name, such as table.key = 1,
            // which defines the table without a header.
            root_dotted.push_back(i);
        }
    }

    if (header) {
        std::size_t last = *header;
        std::optional<std::size_t> entry;
        // The table's own entries run up to the next header of either kind. `last` starts at the
        // header, so in an empty table the new line goes right below it.
        for (std::size_t i = *header + 1; i < statements.size() && !is_header(statements[i]); ++i) {
            last = i;
            // Keys under a header are relative to it, so the path to look for is the key alone.
            if (path_is(statements[i], {key})) entry = i;
        }
        if (entry) {
            if (!new_value) return remove_statement(text, statements[*entry]);
            return replace_value(text, statements[*entry], *new_value);
        }
        // Removing an entry that is not there gives the text back unchanged.
        if (!new_value) return std::string(text);
        return insert_line(text, statements[last].end, key_spelling(key) + " = " + *new_value, eol);
    }
    if (!root_dotted.empty()) {
        for (std::size_t i : root_dotted) {
            if (!path_is(statements[i], {table, key})) continue;
            if (!new_value) return remove_statement(text, statements[i]);
            return replace_value(text, statements[i], *new_value);
        }
        if (!new_value) return std::string(text);
        // A table defined by dotted keys must not be given a [table] header as well, so the new
        // entry is written dotted, too, after the last one of its kind. That place is still before
        // the first header and thus in the root.
        const std::string line = quoted_table + "." + key_spelling(key) + " = " + *new_value;
        return insert_line(text, statements[root_dotted.back()].end, line, eol);
    }
    // A new table, or the header of one that so far only had sub-tables, at the end.
    std::string out(text);
    // A text that is not empty gets a blank line before the new header: "a = 1" without a line end
    // first gets its own, then the empty line follows.
    if (!out.empty()) {
        if (!ends_with_line_end(out, out.size())) out += eol;
        out += eol;
    }
    out += "[" + quoted_table + "]" + eol;
    if (new_value) out += key_spelling(key) + " = " + *new_value + eol;
    return out;
}

}  // namespace morvel::engine::config
