// Fixed hints for words that other programming languages use where morvel has its own syntax.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvel::frontend {

// The hint for `word` (exact, case-sensitive match), or none when the word has no row.
std::optional<std::string> foreign_keyword_hint(std::string_view word);

}  // namespace morvel::frontend
