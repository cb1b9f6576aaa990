// extract_name_from_error and parse_bool_word.
#include "runtime/message_words.h"

namespace morvel::exceptions {

// Both readers compare the text with fixed words, and nullopt keeps a failed match distinct from
// an empty name or a false setting.
std::optional<std::string> extract_name_from_error(std::string_view text) {
    constexpr std::string_view kOpening = "name '";
    constexpr std::string_view kClosing = "' is not defined";
    if (!text.starts_with(kOpening)) return std::nullopt;
    std::string_view rest = text.substr(kOpening.size());
    // The offset counts from rest, not text: "name 'x' is not defined" leaves "x' is not defined",
    // so end is 1.
    size_t end = rest.find(kClosing);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, end));
}

std::optional<bool> parse_bool_word(std::string_view text) {
    if (text == "1" || text == "on" || text == "yes" || text == "true") return true;
    if (text == "0" || text == "no" || text == "off" || text == "false") return false;
    return std::nullopt;
}

}  // namespace morvel::exceptions
