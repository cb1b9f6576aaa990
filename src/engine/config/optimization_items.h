// The optimisation items of `-o` and MORVEL_OPTIMIZE ("tco:off", "level:high", "memory:512"):
// which main key an item sets and to what, or why it is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/config/config_keys.h"

namespace morvel::engine::config {

struct OptimizationSetting {
    ConfigKey key;
    Setting value;  // a bool for tco and jit, an integer for the level and the memory limit
};

// The item is recognised by its leading letters, case-insensitively; the parts after the first
// colon are read as typed. Errors are the texts the ValueError carries.
Result<OptimizationSetting, std::string> parse_optimization_item(std::string_view item);

// A decimal integer of 64 bits: an optional sign, then digits only.
std::optional<std::int64_t> parse_decimal_int64(std::string_view text);

// ASCII lower case. Every word these readers compare with is ASCII and no other character lowers
// to one of their letters, so this answers exactly as full Unicode lower-casing would.
std::string ascii_lower(std::string_view text);

}  // namespace morvel::engine::config
