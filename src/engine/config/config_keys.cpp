/*
 * Expands the key lists of the header into switches and arrays, so that texts, tables, defaults
 * and lookups come from one declaration of a key. The lookups by name walk the key arrays and
 * compare with key_text, so both directions share one spelling. The arrays keep declaration order,
 * which is also the enumerators' numbering that ConfigManager indexes its records by.
 */
#include "engine/config/config_keys.h"

namespace morvel::engine::config {

std::string_view key_text(ConfigKey key) {
    switch (key) {
#define MORVEL_KEY(name, text, table, fallback) \
    case ConfigKey::name:                       \
        return text;
        MORVEL_CONFIG_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::string_view key_text(FormatKey key) {
    switch (key) {
#define MORVEL_KEY(name, text, fallback) \
    case FormatKey::name:                \
        return text;
        MORVEL_FORMAT_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
    }
    return {};
}

// Loading does not consult this: load_file takes a main key from any of its setting tables.
std::string_view home_table(ConfigKey key) {
    switch (key) {
#define MORVEL_KEY(name, text, table, fallback) \
    case ConfigKey::name:                       \
        return table;
        MORVEL_CONFIG_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
    }
    return {};
}

// The fallback's own type picks the alternative: false gives a bool, std::int64_t{100} an integer,
// std::string("vm") a text.
Setting default_setting(ConfigKey key) {
    switch (key) {
#define MORVEL_KEY(name, text, table, fallback) \
    case ConfigKey::name:                       \
        return Setting(fallback);
        MORVEL_CONFIG_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
    }
    return Setting(false);
}

Setting default_setting(FormatKey key) {
    switch (key) {
#define MORVEL_KEY(name, text, fallback) \
    case FormatKey::name:                \
        return Setting(fallback);
        MORVEL_FORMAT_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
    }
    return Setting(false);
}

const std::array<ConfigKey, config_key_count>& all_config_keys() {
    // The count is kept by hand in the header. Too small a count does not compile; too large a one
    // pads the array with enumerator 0, NoColor.
    static constexpr std::array<ConfigKey, config_key_count> keys = {
#define MORVEL_KEY(name, text, table, fallback) ConfigKey::name,
        MORVEL_CONFIG_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
    };
    return keys;
}

const std::array<FormatKey, format_key_count>& all_format_keys() {
    static constexpr std::array<FormatKey, format_key_count> keys = {
#define MORVEL_KEY(name, text, fallback) FormatKey::name,
        MORVEL_FORMAT_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
    };
    return keys;
}

std::optional<ConfigKey> config_key_name(std::string_view text) {
    for (ConfigKey key : all_config_keys()) {
        if (key_text(key) == text) return key;
    }
    return std::nullopt;
}

std::optional<FormatKey> format_key_name(std::string_view text) {
    for (FormatKey key : all_format_keys()) {
        if (key_text(key) == text) return key;
    }
    return std::nullopt;
}

// The bare "memory:" leaves the number to the user. The parser also takes forms not offered here,
// such as "level:high".
const std::array<std::string_view, 11>& optimization_completions() {
    static constexpr std::array<std::string_view, 11> items = {
        "tco", "tco:on", "tco:off", "jit", "jit:on", "jit:off", "level:0", "level:1", "level:2", "level:3", "memory:",
    };
    return items;
}

}  // namespace morvel::engine::config
