// a / b for two integers (small or big): the double nearest the exact quotient, ties to even,
// as Python computes it, never the quotient of two rounded doubles (which loses digits of big
// operands and gives inf / inf = nan for operands beyond the double range).
#pragma once

#include "values/value.h"

#include <optional>

namespace morvel::values {

// Precondition: both are integers (tag 0 or 6) and b is not zero. Nothing when the quotient is
// beyond the double range; a quotient below the smallest denormal is a signed zero.
std::optional<double> integer_true_divide(Value a, Value b);

}  // namespace morvel::values
