// Two small ints tested and added on their words, for the loop's sum-and-return groups: one mask
// test answers for both tags, and the payloads are added scaled up to the word's top bit, where a
// signed overflow happens exactly when the sum leaves the small ints (a 47-bit payload shifted
// by 17 fills all 64 bits).
#pragma once

#include "values/value.h"

#include <cstdint>

namespace morvel::vm {

inline constexpr unsigned kSmallIntScale = 64 - values::layout::kTagShift;

// Both words are small ints: their box and tag bits are the int tag's (bit 63 takes no part).
constexpr bool both_small_ints(values::Value a, values::Value b) {
    constexpr uint64_t kInt = values::layout::tag_bits(values::Tag::Int);
    return (((a.bits ^ kInt) | (b.bits ^ kInt)) & values::layout::kTagMask) == 0;
}

// a + b of two small ints (both_small_ints), into `sum`; false when the sum is past the small
// ints, which the public Add makes a big integer.
constexpr bool add_small_ints(values::Value a, values::Value b, values::Value& sum) {
    int64_t scaled;
    if (__builtin_add_overflow(static_cast<int64_t>(a.bits << kSmallIntScale),
                               static_cast<int64_t>(b.bits << kSmallIntScale), &scaled))
        return false;
    sum = values::Value::from_bits(values::layout::tag_bits(values::Tag::Int) |
                                   (static_cast<uint64_t>(scaled) >> kSmallIntScale));
    return true;
}

}  // namespace morvel::vm
