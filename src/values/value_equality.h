// Equality of two words where it can be decided without Python: numbers with exact integer
// semantics, nil, bools and identical tagged words. Pairs that Python must decide (1 == True,
// strings, Python objects, a big integer against a float) come back Undecided.
#pragma once

#include "values/value.h"

#include <cstdint>

namespace morvel::values {

enum class NumericEquality : uint8_t { Equal, NotEqual, Undecided };

// Reads the words only; never allocates (ints meet big integers through mpz_cmp_si).
NumericEquality values_equal_numeric(Value a, Value b);

}  // namespace morvel::values
