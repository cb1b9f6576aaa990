// The packed argument layouts of the instructions whose 32-bit argument holds several fields,
// each as one encode/decode pair: the compilers encode, the verifier, jump threading and the VM
// decode, and nobody writes the shifts at the use. Encoders take fields already within their
// widths (the compilers check the limits first); decoders accept any argument.
#pragma once

#include <cstdint>

namespace morvel::compiler {

// ForRangeInt: counter slot in bits 24 to 31, end slot in 16 to 23, the descending flag in bit
// 15, the distance from the instruction to the loop exit in bits 0 to 14.
struct RangeLoopOperand {
    uint32_t counter_slot = 0;
    uint32_t end_slot = 0;
    bool descending = false;
    uint32_t exit_distance = 0;

    friend constexpr bool operator==(const RangeLoopOperand&, const RangeLoopOperand&) = default;
};
inline constexpr uint32_t kRangeSlotLimit = 0xFF;
inline constexpr uint32_t kRangeExitLimit = 0x7FFF;

constexpr uint32_t encode_range_loop(const RangeLoopOperand& o) {
    return (o.counter_slot << 24) | (o.end_slot << 16) | (o.descending ? 0x8000u : 0u) | o.exit_distance;
}
constexpr RangeLoopOperand decode_range_loop(uint32_t arg) {
    return {arg >> 24, (arg >> 16) & 0xFF, (arg & 0x8000u) != 0, arg & kRangeExitLimit};
}
// The exit distance replaced, the other fields kept: jump threading moves the exit.
constexpr uint32_t with_range_exit(uint32_t arg, uint32_t exit_distance) {
    return (arg & ~kRangeExitLimit) | (exit_distance & kRangeExitLimit);
}

// ForRangeStep: counter slot in bits 24 to 31, the signed step in 16 to 23, the absolute index
// of the loop header in bits 0 to 15.
struct RangeStepOperand {
    uint32_t counter_slot = 0;
    int8_t step = 0;
    uint32_t header = 0;

    friend constexpr bool operator==(const RangeStepOperand&, const RangeStepOperand&) = default;
};
inline constexpr uint32_t kRangeHeaderLimit = 0xFFFF;

constexpr uint32_t encode_range_step(const RangeStepOperand& o) {
    return (o.counter_slot << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(o.step)) << 16) | o.header;
}
constexpr RangeStepOperand decode_range_step(uint32_t arg) {
    return {arg >> 24, static_cast<int8_t>((arg >> 16) & 0xFF), arg & kRangeHeaderLimit};
}
constexpr uint32_t with_range_header(uint32_t arg, uint32_t header) {
    return (arg & ~kRangeHeaderLimit) | (header & kRangeHeaderLimit);
}

// CallKw: the positional count in bits 8 to 31, the keyword count in bits 0 to 7.
struct KeywordCallOperand {
    uint32_t positional = 0;
    uint32_t keywords = 0;

    friend constexpr bool operator==(const KeywordCallOperand&, const KeywordCallOperand&) = default;
};
inline constexpr uint32_t kPositionalLimit = 0xFFFFFF;
inline constexpr uint32_t kKeywordLimit = 0xFF;

constexpr uint32_t encode_keyword_call(const KeywordCallOperand& o) { return (o.positional << 8) | o.keywords; }
constexpr KeywordCallOperand decode_keyword_call(uint32_t arg) { return {arg >> 8, arg & kKeywordLimit}; }

// CallMethod: the method name's index in bits 16 to 31, the argument count in bits 0 to 15.
struct MethodCallOperand {
    uint32_t name = 0;
    uint32_t count = 0;

    friend constexpr bool operator==(const MethodCallOperand&, const MethodCallOperand&) = default;
};
inline constexpr uint32_t kMethodNameLimit = 0xFFFF;
inline constexpr uint32_t kMethodArgumentLimit = 0xFFFF;

constexpr uint32_t encode_method_call(const MethodCallOperand& o) { return (o.name << 16) | o.count; }
constexpr MethodCallOperand decode_method_call(uint32_t arg) { return {arg >> 16, arg & kMethodArgumentLimit}; }

// PushBlock: the block's first local slot in bits 0 to 30, the scope flag in bit 31.
struct BlockStartOperand {
    uint32_t first_slot = 0;
    bool scoped = false;

    friend constexpr bool operator==(const BlockStartOperand&, const BlockStartOperand&) = default;
};
inline constexpr uint32_t kScopedBlockFlag = 0x80000000u;

constexpr uint32_t encode_block_start(const BlockStartOperand& o) { return o.first_slot | (o.scoped ? kScopedBlockFlag : 0u); }
constexpr BlockStartOperand decode_block_start(uint32_t arg) { return {arg & ~kScopedBlockFlag, (arg & kScopedBlockFlag) != 0}; }

// UnpackEx: the targets before the star in bits 8 to 15, those after it in bits 0 to 7.
struct StarredUnpackOperand {
    uint32_t before = 0;
    uint32_t after = 0;

    friend constexpr bool operator==(const StarredUnpackOperand&, const StarredUnpackOperand&) = default;
};
inline constexpr uint32_t kUnpackTargetLimit = 0xFF;

constexpr uint32_t encode_starred_unpack(const StarredUnpackOperand& o) { return (o.before << 8) | o.after; }
constexpr StarredUnpackOperand decode_starred_unpack(uint32_t arg) {
    return {(arg >> 8) & kUnpackTargetLimit, arg & kUnpackTargetLimit};
}

// FormatValue: bit 0 says a format spec lies above the value, bits 1 and 2 pick the conversion
// applied before formatting (0 none, 1 str, 2 repr, 3 ascii).
struct FormatOperand {
    bool has_spec = false;
    uint32_t conversion = 0;

    friend constexpr bool operator==(const FormatOperand&, const FormatOperand&) = default;
};

constexpr uint32_t encode_format(const FormatOperand& o) { return (o.conversion << 1) | (o.has_spec ? 1u : 0u); }
constexpr FormatOperand decode_format(uint32_t arg) { return {(arg & 1) != 0, (arg >> 1) & 3}; }

// GetItem: argument 1 reads a slice from start, stop and step instead of one index.
inline constexpr uint32_t kSliceForm = 1;

// NdRecursion and NdMap: a nonzero argument is the declaration form, one value instead of two.
constexpr bool nd_declaration_form(uint32_t arg) { return arg != 0; }

// Exit: argument 1 takes the exit code from the stack. Raise: argument 1 re-raises the active
// exception instead of a value from the stack.
inline constexpr uint32_t kExitWithCode = 1;
inline constexpr uint32_t kReRaise = 1;

// Broadcast: the flags of the argument.
inline constexpr uint32_t kBroadcastFilter = 1;
inline constexpr uint32_t kBroadcastOperand = 2;
inline constexpr uint32_t kBroadcastNdRecursion = 4;
inline constexpr uint32_t kBroadcastNdMap = 8;

}  // namespace morvel::compiler
