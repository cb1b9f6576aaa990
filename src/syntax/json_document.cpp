// Strict JSON reader (RFC 8259) building a JsonDocument without recursion.
#include "syntax/json_document.h"

#include <limits>

namespace morvel::frontend {

// Parses strict JSON into a flat document and gives read access to it. The parser goes through the
// text once, appending to three stores: nodes, the decoded text of strings and numbers, and links,
// which hold the child node indexes of closed containers. A value is a document plus a node index,
// so navigating is index arithmetic on those stores. Open containers are kept on an explicit
// stack, so deep nesting does not use up the call stack. The first error ends the parse and is
// returned with the byte position reached.
std::string_view json_error_text(JsonErrorKind kind) {
    switch (kind) {
        case JsonErrorKind::UnexpectedEnd: return "unexpected end of JSON text";
        case JsonErrorKind::UnexpectedCharacter: return "unexpected character in JSON text";
        case JsonErrorKind::InvalidEscape: return "invalid escape sequence in JSON string";
        case JsonErrorKind::InvalidUtf8: return "invalid UTF-8 in JSON text";
        case JsonErrorKind::ControlCharacterInString: return "control character in JSON string";
        case JsonErrorKind::InvalidNumber: return "invalid JSON number";
        case JsonErrorKind::TrailingCharacters: return "unexpected characters after the JSON value";
        case JsonErrorKind::TooLarge: return "JSON text too large";
    }
    return "invalid JSON text";
}

JsonKind JsonValue::kind() const { return doc_->nodes_[index_].kind; }

std::string_view JsonValue::text() const {
    const auto& node = doc_->nodes_[index_];
    // begin and count are an offset and byte length into the text only for these two kinds; for
    // containers they describe a run of links, so the test must come first.
    if (node.kind != JsonKind::String && node.kind != JsonKind::Number) return {};
    return std::string_view(doc_->text_).substr(node.begin, node.count);
}

uint32_t JsonValue::size() const {
    const auto& node = doc_->nodes_[index_];
    return node.kind == JsonKind::Array || node.kind == JsonKind::Object ? node.count : 0;
}

// The caller must keep i below size() and use this on arrays only; nothing is checked. On an
// object it would walk keys and values mixed together.
JsonValue JsonValue::element(uint32_t i) const {
    return JsonValue(doc_, doc_->links_[doc_->nodes_[index_].begin + i]);
}

// The links of an object alternate key, value. With begin 10, member 1 has its key at link 12 and
// its value at link 13.
std::string_view JsonValue::key(uint32_t i) const {
    return JsonValue(doc_, doc_->links_[doc_->nodes_[index_].begin + 2 * i]).text();
}

JsonValue JsonValue::member(uint32_t i) const {
    return JsonValue(doc_, doc_->links_[doc_->nodes_[index_].begin + 2 * i + 1]);
}

std::optional<JsonValue> JsonValue::find(std::string_view name) const {
    if (!is_object()) return std::nullopt;
    // Searches from the last member back, so the last of several equal keys wins: {"a":1,"a":2}
    // finds 2. The cost grows with the number of members.
    for (uint32_t i = size(); i-- > 0;) {
        if (key(i) == name) return member(i);
    }
    return std::nullopt;
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a scalar value up to 0x10FFFF that is not a surrogate; read_escape ensures this. For
// example 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence starting at s[0] (a byte >= 0x80), or 0.
size_t utf8_sequence_length(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t min;
    // Leads C0 and C1 could only begin overlong forms of ASCII, and 80 to BF are continuation
    // bytes, so all of them fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for length 2, 0x0F for 3 and 0x07
    // for 4.
    uint32_t cp = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Catches what the byte patterns let through: overlong forms (E0 80 80 decodes to 0, below
    // 0x800), values past the Unicode range (F4 90 80 80 is 0x110000) and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

// Good for one run, which moves the document out. Helpers returning bool leave the reason in
// error_ and the place in pos_, and run() turns both into the returned error.
class JsonParser {
public:
    explicit JsonParser(std::string_view in) : in_(in) {}

    Result<JsonDocument, JsonError> run() {
        // Node indexes, offsets and counts are 32-bit. Each node takes at least one input byte and
        // decoding never lengthens text, so limiting the input limits them all.
        if (in_.size() >= std::numeric_limits<uint32_t>::max()) return fail(JsonErrorKind::TooLarge);
        // Each open container remembers where its pending children start on the scratch stack.
        struct Open {
            uint32_t node;
            size_t first_pending;
        };
        std::vector<Open> open;
        // Finished children of all open containers, the innermost on top. They cannot go straight
        // to the links, because a nested container would put its own links between those of its
        // parent.
        std::vector<uint32_t> pending;

        for (;;) {
            // Expecting a value.
            skip_space();
            if (at_end()) return fail(JsonErrorKind::UnexpectedEnd);
            uint32_t value;
            const char c = in_[pos_];
            if (c == '{' || c == '[') {
                const bool object = c == '{';
                ++pos_;
                // The node is added before its children and gets its begin and count only in
                // close().
                open.push_back({add_node(object ? JsonKind::Object : JsonKind::Array), pending.size()});
                skip_space();
                // An empty container is accepted only right after its opening bracket. In "[1,]"
                // the bracket after the comma is read as a value and fails.
                if (!at_end() && in_[pos_] == (object ? '}' : ']')) {
                    ++pos_;
                    value = close(open, pending);
                } else {
                    // The key is pushed before its value is read, which produces the alternating
                    // order that key() and member() rely on.
                    if (object && !read_key(pending)) return fail(error_);
                    continue;
                }
            } else if (!read_scalar(value)) {
                return fail(error_);
            }

            // A value is complete; close every container it completes.
            for (;;) {
                // With no container open this value is the root, so a bare scalar is a valid
                // document; only space may follow it.
                if (open.empty()) {
                    doc_.root_ = value;
                    skip_space();
                    if (!at_end()) return fail(JsonErrorKind::TrailingCharacters);
                    return std::move(doc_);
                }
                pending.push_back(value);
                skip_space();
                if (at_end()) return fail(JsonErrorKind::UnexpectedEnd);
                const bool object = doc_.nodes_[open.back().node].kind == JsonKind::Object;
                const char next = in_[pos_++];
                if (next == ',') {
                    if (object && !read_key(pending)) return fail(error_);
                    break;
                }
                if (next != (object ? '}' : ']')) {
                    // Steps back so that the reported position is that of the offending character.
                    --pos_;
                    return fail(JsonErrorKind::UnexpectedCharacter);
                }
                // The closed container is itself a complete value, so the loop goes round again.
                // In "[[1]]" the first bracket closes node 1, which is pushed as a child, and the
                // second closes node 0, which becomes the root.
                value = close(open, pending);
            }
        }
    }

private:
    // Moves the children of the innermost container from the pending stack into one unbroken run
    // of links, and returns its node. Entries below first_pending belong to outer containers and
    // stay.
    template <class Open>
    uint32_t close(std::vector<Open>& open, std::vector<uint32_t>& pending) {
        const Open top = open.back();
        open.pop_back();
        auto& node = doc_.nodes_[top.node];
        const size_t links = pending.size() - top.first_pending;
        node.begin = static_cast<uint32_t>(doc_.links_.size());
        // Objects count members, not links: {"a":1,"b":2} has four links and a count of 2.
        node.count = static_cast<uint32_t>(node.kind == JsonKind::Object ? links / 2 : links);
        doc_.links_.insert(doc_.links_.end(), pending.begin() + static_cast<std::ptrdiff_t>(top.first_pending),
                           pending.end());
        pending.resize(top.first_pending);
        return top.node;
    }

    // Reads `"key" :` of an object member; the key node goes onto the pending stack.
    bool read_key(std::vector<uint32_t>& pending) {
        skip_space();
        if (at_end()) return set_error(JsonErrorKind::UnexpectedEnd);
        if (in_[pos_] != '"') return set_error(JsonErrorKind::UnexpectedCharacter);
        uint32_t key;
        if (!read_string(key)) return false;
        pending.push_back(key);
        skip_space();
        if (at_end()) return set_error(JsonErrorKind::UnexpectedEnd);
        if (in_[pos_] != ':') return set_error(JsonErrorKind::UnexpectedCharacter);
        ++pos_;
        return true;
    }

    bool read_scalar(uint32_t& out) {
        const char c = in_[pos_];
        if (c == '"') return read_string(out);
        if (c == '-' || is_digit(c)) return read_number(out);
        for (auto [word, kind] : {std::pair{std::string_view("null"), JsonKind::Null},
                                  std::pair{std::string_view("true"), JsonKind::True},
                                  std::pair{std::string_view("false"), JsonKind::False}}) {
            if (c != word[0]) continue;
            if (in_.substr(pos_, word.size()) != word) {
                // Text that stops inside a word, such as "tru", is reported as an early end; a
                // wrong letter, as in "trux", as an unexpected character.
                return set_error(in_.size() - pos_ < word.size() && word.starts_with(in_.substr(pos_))
                                     ? JsonErrorKind::UnexpectedEnd
                                     : JsonErrorKind::UnexpectedCharacter);
            }
            pos_ += word.size();
            out = add_node(kind);
            return true;
        }
        return set_error(JsonErrorKind::UnexpectedCharacter);
    }

    // Checks the grammar but converts nothing: the number is kept as written, so neither range nor
    // precision is lost here.
    bool read_number(uint32_t& out) {
        const size_t start = pos_;
        if (in_[pos_] == '-') ++pos_;
        if (at_end()) return set_error(JsonErrorKind::UnexpectedEnd);
        // Nothing but a fraction or exponent may follow a leading zero. For "01" the number ends
        // after the 0, and run() then rejects the 1.
        if (in_[pos_] == '0') {
            ++pos_;
        } else if (is_digit(in_[pos_])) {
            while (!at_end() && is_digit(in_[pos_])) ++pos_;
        } else {
            return set_error(JsonErrorKind::InvalidNumber);
        }
        if (!at_end() && in_[pos_] == '.') {
            ++pos_;
            if (!read_digits()) return false;
        }
        if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            ++pos_;
            if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
            if (!read_digits()) return false;
        }
        out = add_text_node(JsonKind::Number, in_.substr(start, pos_ - start));
        return true;
    }

    // Needs at least one digit, so "1." and "1e+" fail.
    bool read_digits() {
        if (at_end()) return set_error(JsonErrorKind::UnexpectedEnd);
        if (!is_digit(in_[pos_])) return set_error(JsonErrorKind::InvalidNumber);
        while (!at_end() && is_digit(in_[pos_])) ++pos_;
        return true;
    }

    bool read_string(uint32_t& out) {
        ++pos_;  // opening quote
        // Decoded bytes are appended directly to the shared text, so the start must be noted
        // first. A failure leaves a partial string there, but then no document is returned.
        const size_t begin = doc_.text_.size();
        for (;;) {
            if (at_end()) return set_error(JsonErrorKind::UnexpectedEnd);
            const char c = in_[pos_];
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"') {
                ++pos_;
                break;
            }
            // Compared as unsigned, because bytes from 0x80 up could be negative as plain char and
            // be taken for control characters.
            if (byte < 0x20) return set_error(JsonErrorKind::ControlCharacterInString);
            if (c == '\\') {
                if (!read_escape()) return false;
            } else if (byte >= 0x80) {
                const size_t length = utf8_sequence_length(in_.substr(pos_));
                if (length == 0) return set_error(JsonErrorKind::InvalidUtf8);
                doc_.text_.append(in_.substr(pos_, length));
                pos_ += length;
            } else {
                doc_.text_ += c;
                ++pos_;
            }
        }
        out = add_node(JsonKind::String);
        doc_.nodes_[out].begin = static_cast<uint32_t>(begin);
        doc_.nodes_[out].count = static_cast<uint32_t>(doc_.text_.size() - begin);
        return true;
    }

    bool read_escape() {
        ++pos_;  // backslash
        if (at_end()) return set_error(JsonErrorKind::UnexpectedEnd);
        const char c = in_[pos_++];
        switch (c) {
            case '"': doc_.text_ += '"'; return true;
            case '\\': doc_.text_ += '\\'; return true;
            case '/': doc_.text_ += '/'; return true;
            case 'b': doc_.text_ += '\b'; return true;
            case 'f': doc_.text_ += '\f'; return true;
            case 'n': doc_.text_ += '\n'; return true;
            case 'r': doc_.text_ += '\r'; return true;
            case 't': doc_.text_ += '\t'; return true;
            case 'u': break;
            // Puts the position back on the character after the backslash, so the error points at
            // it.
            default: --pos_; return set_error(JsonErrorKind::InvalidEscape);
        }
        uint32_t cp;
        if (!read_hex4(cp)) return false;
        // A low surrogate is valid only as the second half of a pair, which is read below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error(JsonErrorKind::InvalidEscape);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (in_.substr(pos_, 2) != "\\u") return set_error(JsonErrorKind::InvalidEscape);
            pos_ += 2;
            uint32_t low;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return set_error(JsonErrorKind::InvalidEscape);
            // Each half gives ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(doc_.text_, cp);
        return true;
    }

    bool read_hex4(uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return set_error(JsonErrorKind::UnexpectedEnd);
            const int digit = hex_value(in_[pos_]);
            if (digit < 0) return set_error(JsonErrorKind::InvalidEscape);
            out = out * 16 + static_cast<uint32_t>(digit);
            ++pos_;
        }
        return true;
    }

    // Growing the vector may move the nodes, so no reference to a node may be held across this
    // call; callers keep the index.
    uint32_t add_node(JsonKind kind) {
        doc_.nodes_.push_back({kind});
        return static_cast<uint32_t>(doc_.nodes_.size() - 1);
    }

    uint32_t add_text_node(JsonKind kind, std::string_view text) {
        const uint32_t node = add_node(kind);
        doc_.nodes_[node].begin = static_cast<uint32_t>(doc_.text_.size());
        doc_.nodes_[node].count = static_cast<uint32_t>(text.size());
        doc_.text_.append(text);
        return node;
    }

    void skip_space() {
        while (!at_end() && is_json_space(in_[pos_])) ++pos_;
    }
    bool at_end() const { return pos_ >= in_.size(); }

    // Returns false so that a helper can record the reason and give up in one statement.
    bool set_error(JsonErrorKind kind) {
        error_ = kind;
        return false;
    }
    // Takes the position from pos_ at the moment of the call, so it must not be moved between
    // finding an error and reporting it.
    Err<JsonError> fail(JsonErrorKind kind) const { return err(JsonError{kind, pos_}); }

    std::string_view in_;
    size_t pos_ = 0;
    JsonErrorKind error_ = JsonErrorKind::UnexpectedCharacter;
    JsonDocument doc_;
};

Result<JsonDocument, JsonError> JsonDocument::parse(std::string_view text) { return JsonParser(text).run(); }

}  // namespace morvel::frontend
