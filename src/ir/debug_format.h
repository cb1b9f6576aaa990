// Building blocks of the debug texts of IR trees and frozen values: floats with shortest round-trip
// digits (1.0, 1.5, 1e16, 1e-7, NaN, inf) and quoted, backslash-escaped strings.
#pragma once

#include <string>
#include <string_view>

namespace morvel::ir {

void append_debug_float(std::string& out, double value);

// Double quotes around the text; \" \\ \n \r \t \0 escaped, other control characters as
// \u{hex}, bytes that are not UTF-8 as \x hex pairs.
void append_debug_quoted(std::string& out, std::string_view text);

// [1, 2, 255]
void append_debug_byte_list(std::string& out, std::string_view bytes);

}  // namespace morvel::ir
