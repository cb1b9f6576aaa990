// Texts of operator tokens as the operator converters read them.
#pragma once

#include <string_view>

namespace morvel::frontend {

// The text without leading and trailing white space.
inline std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

}  // namespace morvel::frontend
