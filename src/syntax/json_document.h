// A small read-only JSON document: strict parsing of UTF-8 JSON text into a flat node array.
//
// Parsing keeps an explicit stack instead of recursing, and nodes refer to their children by
// index, so neither reading nor destroying a deeply nested document touches the native stack.
// Numbers are kept as their source text; nothing in the front end needs their value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace morvel::frontend {

enum class JsonErrorKind : uint8_t {
    UnexpectedEnd,
    UnexpectedCharacter,
    InvalidEscape,
    InvalidUtf8,
    ControlCharacterInString,
    InvalidNumber,
    TrailingCharacters,
    TooLarge,
};

std::string_view json_error_text(JsonErrorKind kind);

struct JsonError {
    JsonErrorKind kind;
    size_t offset;  // byte offset into the text where reading stopped
};

enum class JsonKind : uint8_t { Null, False, True, Number, String, Array, Object };

class JsonDocument;

// A view of one node; valid while its document lives.
class JsonValue {
public:
    JsonKind kind() const;
    bool is_object() const { return kind() == JsonKind::Object; }
    bool is_array() const { return kind() == JsonKind::Array; }
    bool is_string() const { return kind() == JsonKind::String; }

    // The decoded text of a string, or the source text of a number; empty for other kinds.
    std::string_view text() const;

    // Elements of an array or members of an object; 0 for other kinds.
    uint32_t size() const;
    JsonValue element(uint32_t i) const;      // arrays only
    std::string_view key(uint32_t i) const;   // objects only
    JsonValue member(uint32_t i) const;       // objects only: the value of the i-th member
    // The value of the member named `name` (the last one when a name repeats).
    std::optional<JsonValue> find(std::string_view name) const;

    uint32_t index() const { return index_; }

private:
    friend class JsonDocument;
    JsonValue(const JsonDocument* doc, uint32_t index) : doc_(doc), index_(index) {}
    const JsonDocument* doc_;
    uint32_t index_;
};

class JsonDocument {
public:
    static Result<JsonDocument, JsonError> parse(std::string_view text);

    JsonValue root() const { return JsonValue(this, root_); }
    uint32_t node_count() const { return static_cast<uint32_t>(nodes_.size()); }

private:
    friend class JsonValue;
    friend class JsonParser;

    struct Node {
        JsonKind kind;
        // Strings and numbers: offset and length in text_. Arrays: first link and element
        // count. Objects: first link and member count, each member taking two links (key, value).
        uint32_t begin = 0;
        uint32_t count = 0;
    };

    std::vector<Node> nodes_;
    std::vector<uint32_t> links_;
    std::string text_;
    uint32_t root_ = 0;
};

}  // namespace morvel::frontend
