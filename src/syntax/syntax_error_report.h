// The syntax-error report: one English sentence for the first ERROR or MISSING node of a
// freshly parsed tree, with its position and, where possible, a hint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace morvel::frontend {

// "at line {line}, column {column}"; both counted from 1, the column in bytes.
std::string syntax_error_location(uint64_t line, uint64_t column);

// The message for the first ERROR or MISSING node in `node`'s subtree, or none when the
// subtree holds no error. `source` is the UTF-8 text the tree was parsed from.
std::optional<std::string> describe_syntax_error(TSNode node, std::string_view source);

}  // namespace morvel::frontend
