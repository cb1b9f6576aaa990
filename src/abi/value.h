// morvel::abi::Value: the 64-bit word that crosses the native-plugin interface and holds the
// standalone compiler's constants. The NaN-box rule, the payload and address masks, the small-int
// range and the int, bool and None words are the engine word's (base/nan_boxing.h); tags above 2
// differ by design: heap kinds point at counted blocks (block.h) and nothing goes through a
// table. Everything here is inline: tag tests are one mask and one compare.
#pragma once

#include <bit>
#include <cstdint>

#include "base/nan_boxing.h"

namespace morvel::abi {

// A plain copy transfers nothing; counted words are cloned and dropped explicitly
// (value_ops.h).
struct Value {
    uint64_t bits;
};
static_assert(sizeof(Value) == 8);

enum class Tag : uint8_t {
    Int = nan_boxing::kIntTag,
    Bool = nan_boxing::kBoolTag,
    None = nan_boxing::kNilTag,
    Enum = 3,
    Unused = 4,
    Struct = 5,
    BigInt = 6,
    Function = 7,
    Str = 8,
    List = 9,
    Dict = 10,
    Tuple = 11,
    Set = 12,
    Bytes = 13,
    Type = 14,
    Boxed = 15,
};

static_assert(static_cast<uint8_t>(Tag::Boxed) == nan_boxing::kTagFieldMask);

namespace layout {
// A word is boxed when bits 51-62 are all ones; bit 63 takes no part in any test.
inline constexpr uint64_t kBoxedBits = nan_boxing::kBoxedMask;
inline constexpr uint64_t kTagTestMask = nan_boxing::kTagMask;  // bits 47-62
inline constexpr int kTagShift = nan_boxing::kTagShift;
inline constexpr uint64_t kPayloadMask = nan_boxing::kPayloadMask;  // bits 0-46
inline constexpr uint64_t kAddressMask = nan_boxing::kAddressMask;
// Every double that would read as boxed is stored as this signalling-NaN pattern instead.
inline constexpr uint64_t kCanonicalNaN = nan_boxing::kCanonicalNaN;
inline constexpr int64_t kSmallIntMin = nan_boxing::kSmallIntMin;
inline constexpr int64_t kSmallIntMax = nan_boxing::kSmallIntMax;

constexpr uint64_t tag_bits(Tag tag) { return nan_boxing::tag_bits(static_cast<uint8_t>(tag)); }
}  // namespace layout

constexpr bool is_double(Value v) { return nan_boxing::is_double_bits(v.bits); }
constexpr bool has_tag(Value v, Tag tag) {
    return (v.bits & layout::kTagTestMask) == layout::tag_bits(tag);
}
// The tag of a boxed word; meaningless for doubles.
constexpr Tag tag_of(Value v) {
    return static_cast<Tag>((v.bits >> layout::kTagShift) & nan_boxing::kTagFieldMask);
}
// Tags 6, 8-13 and 15 own one strong reference to a block.
constexpr bool is_counted(Value v) {
    if (is_double(v)) return false;
    Tag tag = tag_of(v);
    return tag == Tag::BigInt || tag == Tag::Boxed || (tag >= Tag::Str && tag <= Tag::Bytes);
}

constexpr Value small_word(Tag tag, uint64_t payload) {
    return Value{layout::tag_bits(tag) | (payload & layout::kPayloadMask)};
}

constexpr Value vm_none() { return Value{nan_boxing::kNilBits}; }
constexpr Value vm_bool(bool b) { return Value{b ? nan_boxing::kTrueBits : nan_boxing::kFalseBits}; }
constexpr bool fits_small_int(int64_t n) { return nan_boxing::fits_small_int(n); }
// Precondition: fits_small_int(n); vm_int_from_i64 (heap_values.h) takes any integer.
constexpr Value vm_small_int(int64_t n) { return Value{nan_boxing::small_int_bits(n)}; }
constexpr Value vm_float(double d) { return Value{nan_boxing::double_bits(d)}; }
constexpr Value vm_enum_symbol(uint32_t symbol) { return small_word(Tag::Enum, symbol); }
constexpr Value vm_struct_word(uint32_t slot) { return small_word(Tag::Struct, slot); }
constexpr Value vm_function(uint32_t index) { return small_word(Tag::Function, index); }
constexpr Value vm_type_word(uint32_t index) { return small_word(Tag::Type, index); }

// Readers of small words; each assumes the word has the matching kind.
constexpr int64_t small_int_value(Value v) { return nan_boxing::small_int_of(v.bits); }
constexpr bool bool_value(Value v) { return (v.bits & 1) != 0; }
constexpr double double_value(Value v) { return std::bit_cast<double>(v.bits); }
constexpr uint32_t low32(Value v) { return static_cast<uint32_t>(v.bits); }

// The payload address of a counted word.
template <class Payload>
Payload* payload_of(Value v) {
    return reinterpret_cast<Payload*>(static_cast<uintptr_t>(v.bits & layout::kAddressMask));
}

}  // namespace morvel::abi
