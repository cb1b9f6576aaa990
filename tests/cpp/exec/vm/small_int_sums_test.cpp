// The sum-and-return groups' test of two small ints and their sum, read on the words: against
// is_int() and the sum of as_int() with fits_int() over every tag, bit 63 either way, words that
// are not boxed, and sums at, inside and past both small-int edges.
#include "exec/vm/small_int_sums.h"

#include "values/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using morvel::values::Value;
namespace layout = morvel::values::layout;

std::vector<Value> words_of_every_kind() {
    std::vector<Value> words;
    const uint64_t payloads[] = {0, 1, 5, layout::kPayloadMask >> 1, (layout::kPayloadMask >> 1) + 1, layout::kPayloadMask};
    for (uint64_t sign : {uint64_t{0}, uint64_t{1} << 63}) {
        for (uint64_t tag = 0; tag <= 0xF; ++tag) {
            for (uint64_t payload : payloads) {
                words.push_back(Value::from_bits(sign | layout::kBoxedMask | (tag << layout::kTagShift) | payload));
            }
        }
        // Not boxed: an int's bits with one of bits 51-62 cleared.
        for (unsigned bit = 51; bit <= 62; ++bit) {
            words.push_back(Value::from_bits((sign | layout::kBoxedMask | 7) & ~(uint64_t{1} << bit)));
        }
    }
    words.push_back(Value::from_double(1.5));
    words.push_back(Value::from_double(-0.0));
    words.push_back(Value::canary());
    words.push_back(Value::nil());
    words.push_back(Value::boolean(true));
    return words;
}

TEST(SmallIntSums, BothSmallIntsAgreesWithTheTagTestOfEachWord) {
    const std::vector<Value> words = words_of_every_kind();
    int both = 0;
    for (Value a : words) {
        for (Value b : words) {
            const bool expected = a.is_int() && b.is_int();
            EXPECT_EQ(morvel::vm::both_small_ints(a, b), expected) << std::hex << a.bits << " " << b.bits;
            both += expected ? 1 : 0;
        }
    }
    EXPECT_GT(both, 100) << "pairs of ints among the words, bit 63 set in some";
}

TEST(SmallIntSums, TheSumIsThePayloadsSumWhereItFitsAndNothingPastTheEdges) {
    const int64_t lo = layout::kIntMin;
    const int64_t hi = layout::kIntMax;
    const int64_t values[] = {0, 1, -1, 2, -2, 12345, -98765, hi, hi - 1, lo, lo + 1, hi / 2, hi / 2 + 1, lo / 2, lo / 2 - 1};
    int fitting = 0;
    int past = 0;
    for (int64_t x : values) {
        for (int64_t y : values) {
            for (uint64_t sign : {uint64_t{0}, uint64_t{1} << 63}) {
                const Value a = Value::from_bits(Value::small_int(x).bits | sign);
                const Value b = Value::small_int(y);
                const int64_t exact = x + y;  // no int64 overflow from two 47-bit ints
                Value sum = Value::nil();
                const bool added = morvel::vm::add_small_ints(a, b, sum);
                EXPECT_EQ(added, Value::fits_int(exact)) << x << " + " << y;
                if (Value::fits_int(exact)) {
                    EXPECT_EQ(sum.bits, Value::small_int(exact).bits) << x << " + " << y;
                    ++fitting;
                } else {
                    EXPECT_EQ(sum.bits, Value::nil().bits) << "left as it was";
                    ++past;
                }
            }
        }
    }
    EXPECT_GT(fitting, 0);
    EXPECT_GT(past, 0);
}

}  // namespace
