// The Unicode White_Space property over UTF-8 text: trimming and splitting off the first word.
// Bytes that are not well-formed UTF-8 count as ordinary (non-white) characters.
#pragma once

#include <string_view>

namespace morvel::frontend {

bool is_unicode_white_space(char32_t code_point);

// The text without white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// The first run of non-white characters; empty when the text is all white space.
std::string_view first_word(std::string_view text);

}  // namespace morvel::frontend
