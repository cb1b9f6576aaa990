// The JSON reader behind the keyword sets: strict parsing, decoded strings, member order,
// and errors for malformed or hostile text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/json_document.h"

namespace {

using morvel::frontend::JsonDocument;
using morvel::frontend::JsonErrorKind;
using morvel::frontend::JsonKind;

// Each test hands a text to `JsonDocument::parse` and inspects the result, which must be asked for
// `ok()` before `->` reaches the document or `error()` the failure. From `root()` the tests go
// down by position with `key`, `member` and `element`, or by name with `find`, and read scalars
// with `text()`. Accepted texts are checked for structure and decoded bytes, rejected ones for the
// error kind and offset, and very deep ones for being handled at all.
TEST(JsonDocument, ReadsEveryKind) {
    auto doc = JsonDocument::parse(
        R"( {"n": null, "t": true, "f": false, "i": -12.5e+3, "s": "x", "a": [1, [], {}]} )");
    ASSERT_TRUE(doc.ok());
    const auto root = doc->root();
    ASSERT_TRUE(root.is_object());
    ASSERT_EQ(root.size(), 6u);
    const std::vector<std::pair<const char*, JsonKind>> expected = {
        {"n", JsonKind::Null},   {"t", JsonKind::True},   {"f", JsonKind::False},
        {"i", JsonKind::Number}, {"s", JsonKind::String}, {"a", JsonKind::Array},
    };
    // Position i must give the i-th member as written, so this checks source order as well as the
    // kinds.
    for (uint32_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(root.key(i), expected[i].first);
        EXPECT_EQ(root.member(i).kind(), expected[i].second);
    }
    // A number keeps its source spelling: the sign, the fraction and `e+3` come back unchanged,
    // not as a converted value.
    EXPECT_EQ(root.find("i")->text(), "-12.5e+3");
    const auto array = *root.find("a");
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array.element(0).text(), "1");
    EXPECT_TRUE(array.element(1).is_array());
    EXPECT_EQ(array.element(1).size(), 0u);
    EXPECT_TRUE(array.element(2).is_object());
    EXPECT_EQ(array.element(2).size(), 0u);
    EXPECT_FALSE(root.find("missing").has_value());
    // Looking up a name in an array yields an empty optional, the same answer as a missing key in
    // an object.
    EXPECT_FALSE(array.find("a").has_value());
}

TEST(JsonDocument, ScalarTopLevelValues) {
    for (const char* text : {"0", "\"s\"", "true", "null", "  [ ]  "}) {
        EXPECT_TRUE(JsonDocument::parse(text).ok()) << text;
    }
}

TEST(JsonDocument, DecodesStringEscapes) {
    // The raw string passes the backslashes on to the parser, so the decoding is done there and
    // not by the C++ compiler. The last element holds the letter itself and must come through as
    // the same bytes as its escaped forms.
    auto doc = JsonDocument::parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u2192", "\ud83d\ude00", "caf\u00E9", "é"])");
    ASSERT_TRUE(doc.ok());
    const auto root = doc->root();
    EXPECT_EQ(root.element(0).text(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(root.element(1).text(), "\xC3\xA9\xE2\x86\x92");
    // The two surrogates join into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
    // takes four UTF-8 bytes.
    EXPECT_EQ(root.element(2).text(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(root.element(3).text(), "caf\xC3\xA9");
    EXPECT_EQ(root.element(4).text(), "\xC3\xA9");
    auto nul = JsonDocument::parse(R"("a\u0000b")");
    ASSERT_TRUE(nul.ok());
    // The explicit length 3 is needed because a view built from the bare literal would stop at the
    // NUL and compare only "a".
    EXPECT_EQ(nul->root().text(), std::string_view("a\0b", 3));
}

TEST(JsonDocument, RepeatedKeyFindsTheLast) {
    auto doc = JsonDocument::parse(R"({"k": 1, "k": 2})");
    ASSERT_TRUE(doc.ok());
    // Both members stay in the document, so `size()` counts repeats while `find` settles on the
    // later value.
    EXPECT_EQ(doc->root().size(), 2u);
    EXPECT_EQ(doc->root().find("k")->text(), "2");
}

struct BadCase {
    const char* label;
    std::string text;
    JsonErrorKind kind;
};

// The expected kind depends on where reading stops. "tru" runs out of text and is an
// `UnexpectedEnd`, while "nul1" meets a wrong character. "01" is a complete 0 followed by a stray
// 1, hence `TrailingCharacters`.
TEST(JsonDocument, RejectsMalformedText) {
    const BadCase cases[] = {
        {"empty", "", JsonErrorKind::UnexpectedEnd},
        {"only blanks", "  \n", JsonErrorKind::UnexpectedEnd},
        {"unclosed object", "{\"a\": 1", JsonErrorKind::UnexpectedEnd},
        {"unclosed array", "[1, 2", JsonErrorKind::UnexpectedEnd},
        {"trailing comma in an array", "[1,]", JsonErrorKind::UnexpectedCharacter},
        {"trailing comma in an object", "{\"a\": 1,}", JsonErrorKind::UnexpectedCharacter},
        {"missing colon", "{\"a\" 1}", JsonErrorKind::UnexpectedCharacter},
        {"key not a string", "{a: 1}", JsonErrorKind::UnexpectedCharacter},
        {"mismatched bracket", "[1}", JsonErrorKind::UnexpectedCharacter},
        {"text after the value", "{} x", JsonErrorKind::TrailingCharacters},
        {"two values", "1 2", JsonErrorKind::TrailingCharacters},
        {"form feed is not JSON whitespace", "\f1", JsonErrorKind::UnexpectedCharacter},
        {"bad literal", "tru", JsonErrorKind::UnexpectedEnd},
        {"misspelt literal", "nul1", JsonErrorKind::UnexpectedCharacter},
        {"leading zero", "01", JsonErrorKind::TrailingCharacters},
        {"sign without digits", "-", JsonErrorKind::UnexpectedEnd},
        {"dot without digits", "1.", JsonErrorKind::UnexpectedEnd},
        {"exponent without digits", "1e+x", JsonErrorKind::InvalidNumber},
        {"plus sign", "+1", JsonErrorKind::UnexpectedCharacter},
        {"unterminated string", "\"abc", JsonErrorKind::UnexpectedEnd},
        {"raw line feed in a string", "\"a\nb\"", JsonErrorKind::ControlCharacterInString},
        {"unknown escape", R"("\q")", JsonErrorKind::InvalidEscape},
        {"short unicode escape", R"("\u12")", JsonErrorKind::InvalidEscape},
        {"lone low surrogate", R"("\udc00")", JsonErrorKind::InvalidEscape},
        {"high surrogate without a low one", R"("\ud83d x")", JsonErrorKind::InvalidEscape},
        {"high surrogate with a non-surrogate", R"("\ud83d\u0041")", JsonErrorKind::InvalidEscape},
        {"invalid UTF-8 byte", "\"\xFF\"", JsonErrorKind::InvalidUtf8},
        {"truncated UTF-8 sequence", "\"\xC3\"", JsonErrorKind::InvalidUtf8},
        {"overlong UTF-8", "\"\xC0\xAF\"", JsonErrorKind::InvalidUtf8},
        {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\"", JsonErrorKind::InvalidUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto doc = JsonDocument::parse(c.text);
        // This has to be an ASSERT, since the lines below read `error()`, which only a failed
        // parse has.
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().kind, c.kind) << morvel::frontend::json_error_text(doc.error().kind);
        // The offset may equal the text size, as an error at the end of input lies one past the
        // last byte; for the empty text only 0 passes.
        EXPECT_LE(doc.error().offset, c.text.size());
        EXPECT_FALSE(morvel::frontend::json_error_text(c.kind).empty());
    }
}

TEST(JsonDocument, DeepNestingNeedsNoStack) {
    // A parser that recursed once per bracket would need a million stack frames here and run out
    // of stack.
    constexpr size_t kDepth = 1000000;
    auto doc = JsonDocument::parse(std::string(kDepth, '[') + std::string(kDepth, ']'));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->node_count(), kDepth);
    auto value = doc->root();
    // The root is already level one, so kDepth - 1 steps lead to the innermost array, which is
    // empty.
    for (size_t i = 1; i < kDepth; ++i) value = value.element(0);
    EXPECT_EQ(value.size(), 0u);

    std::string objects;
    for (size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(kDepth, '}');
    EXPECT_TRUE(JsonDocument::parse(objects).ok());
    // The failure path is covered too: the parser gives up with a million arrays still open.
    EXPECT_FALSE(JsonDocument::parse(std::string(kDepth, '[')).ok());
}

}  // namespace
