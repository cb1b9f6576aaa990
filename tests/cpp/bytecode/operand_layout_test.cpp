// The packed argument layouts: every field survives encode and decode at its edges, fields do
// not leak into their neighbours, and the bit positions are the ones the VM has always read.
#include "bytecode/operand_layout.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace morvel::compiler;

// Combines the edge values of all four fields, so a field that spills into its neighbour changes
// the decoded result.
TEST(OperandLayout, RangeLoopRoundTripsAtItsEdges) {
    for (uint32_t slot : {0u, 1u, 0x7Fu, kRangeSlotLimit})
        for (uint32_t end : {0u, 0x80u, kRangeSlotLimit})
            for (bool descending : {false, true})
                for (uint32_t exit : {0u, 1u, 0x4000u, kRangeExitLimit}) {
                    const RangeLoopOperand fields{slot, end, descending, exit};
                    EXPECT_EQ(decode_range_loop(encode_range_loop(fields)), fields) << slot << " " << end << " " << exit;
                }
    // The flag is bit 15 and shares the low half with the distance: 0x8000 | 0x1234 gives 0x9234,
    // below the slot bytes AB and CD.
    EXPECT_EQ(encode_range_loop({.counter_slot = 0xAB, .end_slot = 0xCD, .descending = true, .exit_distance = 0x1234}),
              0xABCD9234u);
    EXPECT_EQ(decode_range_loop(0xFFFFFFFFu), (RangeLoopOperand{0xFF, 0xFF, true, 0x7FFF}));
    // Only the low 15 bits are replaced. 0x9234 becomes 0x8007, so the descending flag and both
    // slots stay.
    EXPECT_EQ(with_range_exit(0xABCD9234u, 7), 0xABCD8007u);
}

TEST(OperandLayout, RangeStepKeepsTheStepSign) {
    // These are the limits of a signed byte and the values around zero.
    for (int step : {-128, -1, 0, 1, 127})
        for (uint32_t header : {0u, 1u, kRangeHeaderLimit}) {
            const RangeStepOperand fields{kRangeSlotLimit, static_cast<int8_t>(step), header};
            EXPECT_EQ(decode_range_step(encode_range_step(fields)), fields) << step << " " << header;
        }
    // The step -1 is stored as the single byte FF, and decoding must extend its sign again to give
    // -1 and not 255.
    EXPECT_EQ(encode_range_step({.counter_slot = 3, .step = -1, .header = 0x10}), 0x03FF0010u);
    EXPECT_EQ(decode_range_step(0x03FF0010u).step, -1);
    EXPECT_EQ(with_range_header(0x03FF0010u, 0xFFFF), 0x03FFFFFFu);
}

TEST(OperandLayout, CallCountsRoundTripAtTheirLimits) {
    for (uint32_t positional : {0u, 1u, 0xFFFFu, kPositionalLimit})
        for (uint32_t keywords : {0u, 1u, kKeywordLimit}) {
            const KeywordCallOperand fields{positional, keywords};
            EXPECT_EQ(decode_keyword_call(encode_keyword_call(fields)), fields);
        }
    // Keywords take the low byte and the positional count starts at bit 8, so 3 and 2 give 0x302.
    EXPECT_EQ(encode_keyword_call({.positional = 3, .keywords = 2}), 0x302u);
    for (uint32_t name : {0u, 1u, kMethodNameLimit})
        for (uint32_t count : {0u, 1u, kMethodArgumentLimit}) {
            const MethodCallOperand fields{name, count};
            EXPECT_EQ(decode_method_call(encode_method_call(fields)), fields);
        }
    // The name index starts at bit 16 and the argument count lies below it: 1 and 12 give 0x1000C.
    EXPECT_EQ(encode_method_call({.name = 1, .count = 12}), 0x1000Cu);
}

TEST(OperandLayout, SmallerLayoutsRoundTrip) {
    for (uint32_t first : {0u, 1u, 0x7FFFFFFFu})
        for (bool scoped : {false, true}) {
            const BlockStartOperand fields{first, scoped};
            EXPECT_EQ(decode_block_start(encode_block_start(fields)), fields);
        }
    // The scoped flag is the top bit, which is why the largest first slot tried above is
    // 0x7FFFFFFF.
    EXPECT_EQ(encode_block_start({.first_slot = 3, .scoped = true}), 0x80000003u);
    for (uint32_t before : {0u, 1u, kUnpackTargetLimit})
        for (uint32_t after : {0u, 1u, kUnpackTargetLimit}) {
            const StarredUnpackOperand fields{before, after};
            EXPECT_EQ(decode_starred_unpack(encode_starred_unpack(fields)), fields);
        }
    // Decoding ignores the upper 16 bits and reads 01 as the count before the star and 02 as the
    // count after it.
    EXPECT_EQ(decode_starred_unpack(0xFFFF0102u), (StarredUnpackOperand{1, 2}));
    for (uint32_t conversion : {0u, 1u, 2u, 3u})
        for (bool spec : {false, true}) {
            const FormatOperand fields{spec, conversion};
            EXPECT_EQ(decode_format(encode_format(fields)), fields);
        }
    // The spec flag is bit 0 and the conversion starts at bit 1, so conversion 2 with a spec is 2
    // * 2 + 1 = 5.
    EXPECT_EQ(encode_format({.has_spec = true, .conversion = 2}), 5u);
}

}  // namespace
