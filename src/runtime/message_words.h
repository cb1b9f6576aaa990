// Two small readers of texts: the undefined name inside a NameError message (for name
// suggestions) and a setting word read as a boolean (for the configuration loaders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvel::exceptions {

// The name inside "name '{}' is not defined" (possibly empty), or none when the text does not
// begin with "name '" or never reaches "' is not defined". The name ends at the first
// occurrence of the closing text.
std::optional<std::string> extract_name_from_error(std::string_view text);

// "1", "on", "yes", "true" are true; "0", "no", "off", "false" are false; every other text,
// the empty one included, is no answer. Exact bytes: no case folding, no trimming.
std::optional<bool> parse_bool_word(std::string_view text);

}  // namespace morvel::exceptions
