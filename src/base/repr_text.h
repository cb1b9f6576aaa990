// Pieces of Python reprs of engine objects: a text between double quotes with the escapes a
// reader needs to see every character, and a float in plain positional notation.
#pragma once

#include <string>
#include <string_view>

namespace morvel::ir {

enum class CombiningEscape : bool { Keep, Escape };

// Double quotes around UTF-8 text. \" \\ \0 \t \r \n get a backslash escape; other control and
// non-printable characters (and, with CombiningEscape::Escape, grapheme-extending ones, which
// would otherwise fuse with the quote or the character before) appear as \u{hex}. The single
// quote stays as it is. A byte that is not part of valid UTF-8 appears as \x and two hex digits.
void append_repr_quoted(std::string& out, std::string_view text, CombiningEscape combining);

// Shortest round-trip digits, never an exponent and no forced fraction: 1, 2.5, 0.0000001;
// NaN, inf and -inf for the values without digits.
void append_repr_float(std::string& out, double value);

}  // namespace morvel::ir
