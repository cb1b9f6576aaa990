// Literal nodes as the passes see them: which IR kinds are literals, and the truth value of a
// literal as a condition. Constant folding and dead-code elimination share these rules.
#pragma once

#include <cstdint>

#include "ir/ir.h"

namespace morvel::semantic {

// Int, BigInt, Float, String, Bytes, Bool, None, Decimal and Imaginary.
bool is_literal(const ir::IR& node);

enum class Truthiness : uint8_t { Truthy, Falsy, Undecidable };

// Int other than 0, Float other than 0.0 (NaN included), non-empty String and Bool true are
// truthy; Int 0, Float 0.0 of either sign, the empty String, Bool false and None are falsy.
// Bytes, Decimal, Imaginary and every non-literal are undecidable.
Truthiness literal_truthiness(const ir::IR& node);

}  // namespace morvel::semantic
