// The parse of an imaginary literal's digits into a double, shared by both compilers: an optional
// sign, digits with an optional fraction and exponent, or inf, infinity and nan in any letter
// case; nothing else, and the whole text. A value beyond the double range is an infinity.
#pragma once

#include "base/result.h"

#include <string_view>

namespace morvel::compiler {

// The failure is the parse failure's text ("invalid float literal", or "cannot parse float from
// empty string").
Result<double, std::string_view> parse_float_text(std::string_view text);

}  // namespace morvel::compiler
