// Unicode helpers of the syntax layer: White_Space, trimming and first words.
#include <gtest/gtest.h>

#include <string>

#include "syntax/unicode_white_space.h"

namespace {

using namespace morvel::frontend;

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

}  // namespace
