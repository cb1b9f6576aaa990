// The two escape decoders of literal bodies. Strings decode only \\ \n \r \t \" \' and keep
// every other backslash pair as written; byte strings also decode \0 and \xHH.
#pragma once

#include <string>
#include <string_view>

namespace morvel::frontend {

std::string unescape_string(std::string_view text);

// The result holds raw bytes (the payload of an IR Bytes node).
std::string unescape_bytes(std::string_view text);

}  // namespace morvel::frontend
