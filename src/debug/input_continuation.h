// Whether typed input goes on past its last line (open brackets, a line ending in "," or an
// operator), and the text with its continued lines joined.
#pragma once

#include <string>
#include <string_view>

namespace morvel::debug {

bool line_continues(std::string_view line);
bool input_is_incomplete(std::string_view text);
// Each continued line joined to the next with one blank; a line's final "\" is dropped.
std::string join_continued_lines(std::string_view text);

}  // namespace morvel::debug
