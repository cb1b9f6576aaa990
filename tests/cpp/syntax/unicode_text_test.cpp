// UTF-8 helpers of the front end: White_Space, trimming, first words, safe prefixes and lossy
// decoding (checked against the Unicode substitution practice that Python's "replace" follows).
#include <gtest/gtest.h>

#include <string>

#include "base/utf8_text.h"
#include "syntax/unicode_white_space.h"

namespace {

using namespace morvel::frontend;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(UnicodeWhiteSpace, FollowsTheWhiteSpaceProperty) {
    const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                              0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp : white) EXPECT_TRUE(is_unicode_white_space(cp)) << std::hex << uint32_t{cp};
    // Zero-width and format characters look blank but are not white space.
    const char32_t other[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 'a', 0x84, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001};
    for (char32_t cp : other) EXPECT_FALSE(is_unicode_white_space(cp)) << std::hex << uint32_t{cp};
}

TEST(UnicodeWhiteSpace, TrimsBothEnds) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {"  a b \t", "a b"},
        {"\xc2\xa0" "a\xe3\x80\x80", "a"},
        {"\xe2\x80\xa8\xe2\x80\xa9", ""},
        {" \xff ", "\xff"},                 // a stray byte is a character, not white space
        {"\xe2\x80 ", "\xe2\x80"},          // so is a cut-off sequence
        {"a\xc2\xa0", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
    }
}

TEST(UnicodeWhiteSpace, FirstWordSkipsLeadingWhiteSpace) {
    const struct {
        std::string text;
        std::string word;
    } cases[] = {
        {"let x", "let"},
        {"  \tlet x", "let"},
        {"\xc2\xa0let\xc2\xa0x", "let"},
        {"a\nb", "a"},
        {",in", ",in"},
        {"   ", ""},
        {"", ""},
        {"\xff\xfe x", "\xff\xfe"},
        {"\xe6\x97\xa5\xe6\x9c\xac x", "\xe6\x97\xa5\xe6\x9c\xac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_word(c.text), c.word) << c.text;
    }
}

TEST(Utf8Prefix, CutsOnCharacterBoundaries) {
    const struct {
        std::string text;
        size_t max_bytes;
        std::string prefix;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abcdef", 3, "abc"},
        {"ab\xc3\xa9", 3, "ab"},                      // before a two-byte character
        {"ab\xc3\xa9x", 4, "ab\xc3\xa9"},             // a character ending at the limit is kept
        {"a\xe6\x97\xa5", 3, "a"},
        {"a\xf0\x9f\x98\x80", 4, "a"},
        {"\xff\xff\xff", 2, "\xff\xff"},              // stray bytes are cut like characters
        {"a\xe6\x97" "bc", 3, "a\xe6\x97"},           // a cut-off sequence is one unit
        {"", 0, ""},
        {"a", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix) << c.text << " / " << c.max_bytes;
    }
}

TEST(DecodeUtf8Lossy, ReplacesMaximalIllFormedSubparts) {
    const std::string r = kReplacement;
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
        {"\xff", r},
        {"a\xc3", "a" + r},
        {"\xe2\x82", r},
        {"\xe2\x82" "A", r + "A"},
        {"\xed\xa0\x80", r + r + r},          // surrogate
        {"\xc0\xaf", r + r},                  // overlong
        {"\xe0\x80\x80", r + r + r},          // overlong
        {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xf0\x9f\x98", r},
        {"\x80\x80", r + r},
        {"a\r", "a\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
