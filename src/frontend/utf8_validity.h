// Whether a byte string is well-formed UTF-8, by the same rule as Python's strict decoder
// (no overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <string_view>

namespace morvel::frontend {

bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace morvel::frontend
