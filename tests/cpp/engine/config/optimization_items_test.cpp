// The optimisation items of -o and MORVEL_OPTIMIZE: the key and value each sets, and the text of
// every refusal.
#include "engine/config/optimization_items.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using morvel::engine::config::ConfigKey;
using morvel::engine::config::parse_decimal_int64;
using morvel::engine::config::parse_optimization_item;
using morvel::engine::config::Setting;

// Runs optimisation items through parse_optimization_item, which returns either a configuration
// key with its typed value or a refusal text. One table covers accepted items and another the
// exact refusals, as both are visible to users. The integer parser is then tested by itself at its
// limits.
TEST(OptimizationItems, SetTheirKeys) {
    struct Case {
        const char* item;
        ConfigKey key;
        Setting value;
    };
    // Option names and word values match in any letter case, and a bare "tco" turns the option on.
    // Levels end up as integers whichever way they are written, so "level:Medium" expects 2 and
    // "level:OFF" expects 0, not false. A negative memory value passes through unchanged at this
    // step.
    const Case cases[] = {
        {"tco", ConfigKey::Tco, Setting(true)},
        {"tco:off", ConfigKey::Tco, Setting(false)},
        {"TCO:ON", ConfigKey::Tco, Setting(true)},
        {"tco:No", ConfigKey::Tco, Setting(false)},
        {"jit:1", ConfigKey::Jit, Setting(true)},
        {"jitter", ConfigKey::Jit, Setting(true)},
        {"jit:false", ConfigKey::Jit, Setting(false)},
        {"level:0", ConfigKey::Optimize, Setting(std::int64_t{0})},
        {"level:+3", ConfigKey::Optimize, Setting(std::int64_t{3})},
        {"level:OFF", ConfigKey::Optimize, Setting(std::int64_t{0})},
        {"level:none", ConfigKey::Optimize, Setting(std::int64_t{0})},
        {"level:low", ConfigKey::Optimize, Setting(std::int64_t{1})},
        {"level:Medium", ConfigKey::Optimize, Setting(std::int64_t{2})},
        {"level:high", ConfigKey::Optimize, Setting(std::int64_t{3})},
        {"memory:512", ConfigKey::MemoryLimit, Setting(std::int64_t{512})},
        {"memory:-5", ConfigKey::MemoryLimit, Setting(std::int64_t{-5})},
        {"Memory:0", ConfigKey::MemoryLimit, Setting(std::int64_t{0})},
    };
    for (const Case& c : cases) {
        auto parsed = parse_optimization_item(c.item);
        // Must be an ASSERT, because the next lines read the value. The message after it is built
        // only on failure, so error() is not touched on success.
        ASSERT_TRUE(parsed) << c.item << ": " << parsed.error();
        EXPECT_EQ(parsed->key, c.key) << c.item;
        EXPECT_EQ(parsed->value, c.value) << c.item;
    }
}

TEST(OptimizationItems, RefuseWithTheirTexts) {
    struct Case {
        const char* item;
        const char* message;
    };
    // Refusals quote the value as typed but the option name in lower case: "JIT:Perhaps" names
    // 'Perhaps' and 'jit'. A number outside 0-3 gets the range text, whereas one too large for 64
    // bits is reported as not being a level at all. "memory" and "memory:" differ too: a missing
    // value against an empty one.
    const Case cases[] = {
        {"level:4", "Optimization level must be 0-3, got 4"},
        {"level:-1", "Optimization level must be 0-3, got -1"},
        {"level:two", "Invalid optimization level 'two': expected 0-3 or none/low/medium/high"},
        {"level: 1", "Invalid optimization level ' 1': expected 0-3 or none/low/medium/high"},
        {"level:99999999999999999999", "Invalid optimization level '99999999999999999999': expected 0-3 or "
                                       "none/low/medium/high"},
        {"level", "Option 'level' requires a value: level:<0-3|none|low|medium|high>"},
        {"memory", "Option 'memory' requires a value: memory:<MB>"},
        {"memory:abc", "Invalid memory value 'abc': expected integer (MB)"},
        {"memory:", "Invalid memory value '': expected integer (MB)"},
        {"memory:1.5", "Invalid memory value '1.5': expected integer (MB)"},
        {"speed:1", "Unknown optimization option 'speed:1'. Valid options: tco, jit, level, memory"},
        {"", "Unknown optimization option ''. Valid options: tco, jit, level, memory"},
        {"tco:maybe", "Invalid value 'maybe' for 'tco': expected on/off/true/false/1/0/yes/no"},
        {"jit:", "Invalid value '' for 'jit': expected on/off/true/false/1/0/yes/no"},
        {"JIT:Perhaps", "Invalid value 'Perhaps' for 'jit': expected on/off/true/false/1/0/yes/no"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_optimization_item(c.item);
        ASSERT_FALSE(parsed) << c.item;
        EXPECT_EQ(parsed.error(), c.message) << c.item;
    }
}

TEST(OptimizationItems, DecimalIntegersAreSignAndDigitsOnly) {
    EXPECT_EQ(parse_decimal_int64("+8"), 8);
    EXPECT_EQ(parse_decimal_int64("-2"), -2);
    EXPECT_EQ(parse_decimal_int64("9223372036854775807"), INT64_MAX);
    // The lowest value has no positive counterpart in int64_t, so reading the digits first and
    // negating afterwards would overflow.
    EXPECT_EQ(parse_decimal_int64("-9223372036854775808"), INT64_MIN);
    // Spaces, hex, digit separators, a doubled sign and one past the maximum are all refused;
    // nothing is trimmed or clamped.
    for (const char* bad : {"", "+", "-", " 8", "8 ", "0x10", "9223372036854775808", "1_000", "++1"}) {
        EXPECT_FALSE(parse_decimal_int64(bad).has_value()) << bad;
    }
}

}  // namespace
