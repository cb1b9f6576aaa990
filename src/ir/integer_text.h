// Integer literals as decimal text: the one place that decides whether a number is an Int (the
// signed 64-bit range) or a BigInt, whose payload is the canonical decimal text (an optional
// "-", no leading zero) of a value outside that range. The lowering, the readers of the JSON,
// binary and Python forms all build integer nodes here, so two equal numbers are always the
// same node.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "ir/ir.h"

namespace morvel::ir {

// 646 million digits stay below the engine's 2^31-bit limit for one integer.
inline constexpr size_t kMaxIntegerDigits = 646'000'000;

// An optional sign, then decimal digits only (leading zeros allowed): Int or BigInt. Nothing
// for any other text and for more than kMaxIntegerDigits significant digits.
std::optional<IR> integer_from_decimal_text(std::string_view text);

// Whether text is a BigInt payload: canonical and outside the signed 64-bit range.
bool is_big_int_text(std::string_view text);

}  // namespace morvel::ir
