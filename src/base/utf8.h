// The one UTF-8 module: strict validation of decoded text (no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequences), turning bytes that may be malformed into
// valid text, and cutting a text without splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvel {

bool is_valid_utf8(std::string_view bytes);

// The bytes as valid UTF-8: every maximal ill-formed subsequence becomes one U+FFFD
// (the Unicode "substitution of maximal subparts" practice).
std::string decode_utf8_lossy(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that does not end inside a well-formed
// multi-byte character; a text of `max_bytes` bytes or fewer comes back whole.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

}  // namespace morvel
