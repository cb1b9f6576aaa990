// The UTF-8 module: safe prefixes, lossy decoding (checked against the Unicode substitution
// practice that Python's "replace" follows) and strict validation, which must agree with the
// decoder on which bytes are well formed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace {

using namespace morvel;

const std::string kReplacement = "\xEF\xBF\xBD";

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

// Validation and lossy decoding read characters the same way: text is valid exactly when
// decoding leaves it unchanged, over every one- and two-byte input and a table of longer ones.
TEST(Utf8Validation, AgreesWithTheLossyDecoder) {
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.emplace_back(1, static_cast<char>(a));
        for (int b = 0; b < 256; ++b) inputs.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    for (const char* longer : {"\xe0\xa0\x80", "\xe0\x9f\xbf", "\xed\x9f\xbf", "\xed\xa0\x80", "\xef\xbf\xbf",
                               "\xf0\x90\x80\x80", "\xf0\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80",
                               "\xf5\x80\x80\x80", "ab\xe6\x97\xa5" "cd", "ab\xe6\x97"}) {
        inputs.emplace_back(longer);
    }
    for (const auto& bytes : inputs) {
        EXPECT_EQ(is_valid_utf8(bytes), decode_utf8_lossy(bytes) == bytes) << testing::PrintToString(bytes);
    }
}

}  // namespace
