// Bounds a TOML text must keep before it reaches tomllib, whose bookkeeping grows with the
// square of a dotted key's parts (a 32 KB key of 16,000 parts takes a gigabyte): the text's
// size, and the parts of every dotted key and table header.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::engine::toml {

inline constexpr std::size_t max_document_bytes = std::size_t{1} << 20;
inline constexpr int max_key_parts = 32;

// Why the text breaks a bound ("a key of more than 32 parts (at line 3)"), or nothing. The scan
// knows strings, comments, tables and arrays well enough never to undercount a key's parts;
// on text that is not TOML it may count wrongly, which the parser then reports anyway.
std::optional<std::string> exceeded_bound(std::string_view text);

}  // namespace morvel::engine::toml
