/*
 * Turns one optimisation item, such as "tco:off" or "level:2", into a configuration key with its
 * value, or into an error text. parse_optimization_item picks the kind of item from a lower-cased
 * copy and hands the original to that kind's parser, so that messages quote the value as typed.
 * The parsers split at the first colon. Nothing here touches Python or stores a setting; that is
 * left to the caller.
 */
#include "engine/config/optimization_items.h"

#include <charconv>
#include <optional>

#include "runtime/message_words.h"

namespace morvel::engine::config {
namespace {

using Parsed = Result<OptimizationSetting, std::string>;

// The colon must have been found. One at the very end gives an empty text.
std::string_view after_colon(std::string_view item, std::size_t colon) { return item.substr(colon + 1); }

Result<bool, std::string> parse_toggle(std::string_view item, std::string_view name) {
    std::size_t colon = item.find(':');
    // A bare name switches the option on: "jit" equals "jit:on".
    if (colon == std::string_view::npos) return true;
    std::string_view word = after_colon(item, colon);
    if (auto flag = exceptions::parse_bool_word(ascii_lower(word))) return *flag;
    return err("Invalid value '" + std::string(word) + "' for '" + std::string(name) +
               "': expected on/off/true/false/1/0/yes/no");
}

Parsed toggle_item(std::string_view item, ConfigKey key) {
    // The message takes its name from key_text, so it shows the canonical spelling even for
    // "TCO:maybe".
    auto flag = parse_toggle(item, key_text(key));
    if (!flag) return err(std::move(flag).error());
    return OptimizationSetting{key, Setting(*flag)};
}

Parsed memory_item(std::string_view item) {
    std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return err(std::string("Option 'memory' requires a value: memory:<MB>"));
    std::string_view text = after_colon(item, colon);
    auto megabytes = parse_decimal_int64(text);
    if (!megabytes) return err("Invalid memory value '" + std::string(text) + "': expected integer (MB)");
    return OptimizationSetting{ConfigKey::MemoryLimit, Setting(*megabytes)};
}

// Words are tried before numbers: "HIGH" gives 3 and "+2" gives 2. A number outside the range,
// such as 7, gets a message of its own, different from that for a text that is no number.
Parsed level_item(std::string_view item) {
    std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
        return err(std::string("Option 'level' requires a value: level:<0-3|none|low|medium|high>"));
    }
    std::string_view text = after_colon(item, colon);
    const std::string word = ascii_lower(text);
    std::optional<std::int64_t> level;
    if (word == "off" || word == "none") level = 0;
    else if (word == "low") level = 1;
    else if (word == "medium") level = 2;
    else if (word == "high") level = 3;
    if (!level) {
        level = parse_decimal_int64(text);
        if (!level) {
            return err("Invalid optimization level '" + std::string(text) +
                       "': expected 0-3 or none/low/medium/high");
        }
        if (*level < 0 || *level > 3) return err("Optimization level must be 0-3, got " + std::to_string(*level));
    }
    return OptimizationSetting{ConfigKey::Optimize, Setting(*level)};
}

}  // namespace

// Bytes outside A to Z stay as they are, whatever the locale, so UTF-8 sequences survive and the
// length does not change.
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

std::optional<std::int64_t> parse_decimal_int64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Checking the digits first rejects a second sign, as in "+-5", as well as spaces and an empty
    // rest after the sign has been handled above.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // The digits are read with their sign so that the most negative value fits.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone can still be too large: 9223372036854775808 is out of range and gives nothing,
    // while the same number with a minus sign fits.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

Result<OptimizationSetting, std::string> parse_optimization_item(std::string_view item) {
    const std::string lowered = ascii_lower(item);
    std::string_view head(lowered);
    // Only the start is compared, because a colon and a value may follow.
    if (head.starts_with("tco")) return toggle_item(item, ConfigKey::Tco);
    if (head.starts_with("jit")) return toggle_item(item, ConfigKey::Jit);
    if (head.starts_with("memory")) return memory_item(item);
    if (head.starts_with("level")) return level_item(item);
    return err("Unknown optimization option '" + std::string(item) + "'. Valid options: tco, jit, level, memory");
}

}  // namespace morvel::engine::config
