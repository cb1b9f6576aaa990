// The keyword_usage_hint table: each construct's shape, written as the other hints write theirs.
#include "syntax/keyword_usage_hints.h"

#include <array>

namespace morvel::frontend {

namespace {

// Looks a keyword up in a table fixed at compile time and returns a usage hint, or nothing when no
// row matches. The lookup walks the rows in order and copies the hint of the first match into a
// new string. Rows hold only views of string literals, which live for the whole program, so the
// table owns no memory.
struct KeywordUsageRow {
    std::string_view keyword;
    std::string_view hint;
};

// Shared by `if`, `elif` and `else`, so a misplaced `else` is answered with the whole chain it
// belongs to.
constexpr std::string_view kConditional = "Morvel uses `if a { } elif b { } else { }` for conditionals";
constexpr std::string_view kTry = "Morvel uses `try { } except { e: KeyError => { } } finally { }` for handling errors";

// Keep the size equal to the number of rows: a larger size would add rows with an empty keyword,
// and an empty argument would then match one of them.
constexpr std::array<KeywordUsageRow, 15> keyword_usage_hints = {{
    {"if", kConditional},
    {"elif", kConditional},
    {"else", kConditional},
    {"while", "Morvel uses `while condition { }` for loops"},
    {"for", "Morvel uses `for x in items { }` for loops"},
    {"try", kTry},
    {"except", kTry},
    {"finally", kTry},
    {"with", "Morvel uses `with name = value { }` for resources"},
    {"match", "Morvel uses `match value { pattern => { } }` for matching"},
    // A pragma looks like a call: its directive is a string, its value a constant.
    {"pragma", "Morvel uses `pragma(\"name\", value)` for pragmas, e.g. `pragma(\"tco\", False)`"},
    {"struct", "Morvel uses `struct Name { field; other = 0 }` for structs"},
    {"trait", "Morvel uses `trait Name { method(self) => { } }` for traits"},
    {"enum", "Morvel uses `enum Name { First; Second }` for enums"},
    {"union", "Morvel uses `union Name { Variant(field); Other }` for unions"},
}};

}  // namespace

std::optional<std::string> keyword_usage_hint(std::string_view keyword) {
    for (const KeywordUsageRow& row : keyword_usage_hints) {
        if (row.keyword == keyword) return std::string(row.hint);
    }
    return std::nullopt;
}

}  // namespace morvel::frontend
