// The vocabulary of the configuration: the twelve main keys in their canonical order, the three
// format keys, their built-in defaults and the table of morvel.toml each one is written in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace morvel::engine::config {

#define MORVEL_CONFIG_KEYS(X)                              \
    X(NoColor, "no_color", "repl", false)                  \
    X(Jit, "jit", "optimize", false)                       \
    X(Tco, "tco", "optimize", true)                        \
    X(Optimize, "optimize", "optimize", std::int64_t{3})   \
    X(Executor, "executor", "optimize", std::string("vm"))              \
    X(CacheMaxSizeMb, "cache_max_size_mb", "cache", std::int64_t{100}) \
    X(CacheTtlSeconds, "cache_ttl_seconds", "cache", std::int64_t{86400}) \
    X(Theme, "theme", "repl", std::string("auto"))                      \
    X(MemoryLimit, "memory_limit", "optimize", std::int64_t{2048}) \
    X(EnableCache, "enable_cache", "cache", true)          \
    X(LogWeirdErrors, "log_weird_errors", "diagnostics", true) \
    X(MaxWeirdLogs, "max_weird_logs", "diagnostics", std::int64_t{50})

#define MORVEL_FORMAT_KEYS(X)                        \
    X(IndentSize, "indent_size", std::int64_t{4})    \
    X(LineLength, "line_length", std::int64_t{120})  \
    X(Align, "align", true)

enum class ConfigKey : std::uint8_t {
#define MORVEL_KEY(name, text, table, fallback) name,
    MORVEL_CONFIG_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
};

enum class FormatKey : std::uint8_t {
#define MORVEL_KEY(name, text, fallback) name,
    MORVEL_FORMAT_KEYS(MORVEL_KEY)
#undef MORVEL_KEY
};

inline constexpr std::size_t config_key_count = 12;
inline constexpr std::size_t format_key_count = 3;

// What the defaults, the environment and the command line store: a bool, an integer or a text.
using Setting = std::variant<bool, std::int64_t, std::string>;

std::string_view key_text(ConfigKey key);
std::string_view key_text(FormatKey key);
// The table of morvel.toml that set_config_value writes the key into.
std::string_view home_table(ConfigKey key);
Setting default_setting(ConfigKey key);
Setting default_setting(FormatKey key);

// Exact bytes: no case folding, no trimming, no prefixed forms.
std::optional<ConfigKey> config_key_name(std::string_view text);
std::optional<FormatKey> format_key_name(std::string_view text);

const std::array<ConfigKey, config_key_count>& all_config_keys();
const std::array<FormatKey, format_key_count>& all_format_keys();

// The items the -o option and MORVEL_OPTIMIZE offer to shell completion.
const std::array<std::string_view, 11>& optimization_completions();

}  // namespace morvel::engine::config
