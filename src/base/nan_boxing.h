// The NaN-box rule shared by the engine's value word (values/value.h) and the plugin-side word
// (abi/value.h): which 64-bit patterns are doubles, where a boxed word keeps its 4-bit tag and its
// payload, the 47-bit small-int range and the three tags both words give the same meaning (int,
// bool, nil). Tags 3-15 belong to each word on its own: the engine counts through its tables,
// plugin words point at counted blocks, so those numbers may coincide but never mean the same.
// JIT code and separately built plugins read these bits, so every constant is an interface.
#pragma once

#include <bit>
#include <cstdint>

namespace morvel::nan_boxing {

// A word is boxed when bits 51-62 are all set (the quiet-NaN pattern); bit 63 takes no part.
inline constexpr uint64_t kBoxedMask = 0x7FF8000000000000;
inline constexpr uint64_t kTagMask = 0x7FFF800000000000;  // bits 47-62: the box and the tag
inline constexpr unsigned kTagShift = 47;
inline constexpr uint64_t kTagFieldMask = 0xF;  // the tag, once shifted down
inline constexpr uint64_t kPayloadMask = 0x00007FFFFFFFFFFF;  // bits 0-46
inline constexpr uint64_t kAddressMask = 0x00007FFFFFFFFFF8;  // 8-byte aligned, below 2^47
// Every double that would read as boxed is stored as this signalling-NaN pattern instead.
inline constexpr uint64_t kCanonicalNaN = 0x7FF0000000000001;

inline constexpr int64_t kSmallIntMin = -(int64_t{1} << 46);
inline constexpr int64_t kSmallIntMax = (int64_t{1} << 46) - 1;

// The tags whose words mean the same on both sides.
inline constexpr uint8_t kIntTag = 0;
inline constexpr uint8_t kBoolTag = 1;
inline constexpr uint8_t kNilTag = 2;

constexpr uint64_t tag_bits(uint8_t tag) { return kBoxedMask | (uint64_t{tag} << kTagShift); }

constexpr bool is_double_bits(uint64_t bits) { return (bits & kBoxedMask) != kBoxedMask; }

constexpr bool fits_small_int(int64_t n) {
    return static_cast<uint64_t>(n) - static_cast<uint64_t>(kSmallIntMin) <= kPayloadMask;
}
constexpr uint64_t small_int_bits(int64_t n) { return tag_bits(kIntTag) | (static_cast<uint64_t>(n) & kPayloadMask); }
// The payload read as a signed 47-bit integer.
constexpr int64_t small_int_of(uint64_t bits) {
    constexpr unsigned kUnused = 64 - kTagShift;
    return static_cast<int64_t>(bits << kUnused) >> kUnused;
}

inline constexpr uint64_t kFalseBits = tag_bits(kBoolTag);
inline constexpr uint64_t kTrueBits = tag_bits(kBoolTag) | 1;
inline constexpr uint64_t kNilBits = tag_bits(kNilTag);

// The stored form of a double: its own bits unless they would read as boxed.
constexpr uint64_t double_bits(double d) {
    uint64_t bits = std::bit_cast<uint64_t>(d);
    return is_double_bits(bits) ? bits : kCanonicalNaN;
}

static_assert(kTagMask == (kBoxedMask | (kTagFieldMask << kTagShift)));
static_assert((kPayloadMask & kTagMask) == 0 && (kPayloadMask | kTagMask) == 0x7FFFFFFFFFFFFFFF);
static_assert((kAddressMask & ~kPayloadMask) == 0 && (kAddressMask & 7) == 0);
static_assert(is_double_bits(kCanonicalNaN));
static_assert(small_int_of(small_int_bits(kSmallIntMin)) == kSmallIntMin);
static_assert(small_int_of(small_int_bits(kSmallIntMax)) == kSmallIntMax);
static_assert(fits_small_int(kSmallIntMin) && fits_small_int(kSmallIntMax));
static_assert(!fits_small_int(kSmallIntMin - 1) && !fits_small_int(kSmallIntMax + 1));

}  // namespace morvel::nan_boxing
