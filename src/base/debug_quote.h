// The quoted form of text in the engine's debug texts (exception records, VM errors).
#pragma once

#include <string>
#include <string_view>

namespace morvel {

// Double quotes around the text; \0 \t \r \n \" \\ escaped and other control bytes as
// \u{hex}; bytes of multi-byte UTF-8 sequences pass through unchanged.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace morvel
