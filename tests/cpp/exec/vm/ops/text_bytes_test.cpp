// The byte moves of the f-string paths: decimal digits against std::to_string at every length
// and both signs, and short copies of every size with the bytes around them left untouched.
#include "exec/vm/ops/text_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using morvel::vm::ops::copy_text_bytes;
using morvel::vm::ops::decimal_length;
using morvel::vm::ops::write_decimal;

// Every power of ten and its neighbours, both signs, and the ends of the int word's range.
std::vector<int64_t> decimal_cases() {
    std::vector<int64_t> cases = {0, 1, -1, 7, -7, (int64_t{1} << 46) - 1, -(int64_t{1} << 46),
                                  INT64_MAX, INT64_MIN, INT64_MIN + 1};
    for (int64_t power = 1; power <= INT64_MAX / 10; power *= 10) {
        for (int64_t n : {power - 1, power, power + 1, power * 10 - 1}) {
            cases.push_back(n);
            cases.push_back(-n);
        }
    }
    return cases;
}

TEST(TextBytes, decimal_digits_are_those_of_to_string) {
    for (int64_t n : decimal_cases()) {
        const std::string want = std::to_string(n);
        ASSERT_EQ(decimal_length(n), want.size()) << n;
        // Guard bytes on both sides show nothing outside the digits is written.
        std::array<uint8_t, 32> buffer;
        buffer.fill('#');
        write_decimal(buffer.data() + 4, want.size(), n);
        const std::string written(reinterpret_cast<const char*>(buffer.data()), want.size() + 8);
        EXPECT_EQ(written, "####" + want + "####") << n;
    }
}

TEST(TextBytes, short_and_long_copies_move_exactly_their_bytes) {
    std::array<uint8_t, 64> source;
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>('a' + i % 26);
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t offset : {size_t{0}, size_t{3}}) {
            std::array<uint8_t, 64> target;
            target.fill('#');
            copy_text_bytes(target.data() + 8, source.data() + offset, n);
            for (size_t i = 0; i < target.size(); ++i) {
                const bool inside = i >= 8 && i < 8 + n;
                const uint8_t want = inside ? source[offset + i - 8] : '#';
                ASSERT_EQ(target[i], want) << "n=" << n << " offset=" << offset << " byte " << i;
            }
        }
    }
}

}  // namespace
