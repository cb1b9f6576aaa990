// morvel::abi::Value: the 64-bit word that crosses the native-plugin interface and holds the
// standalone compiler's constants. The NaN-box rule and the int, bool and None words are the
// engine word's; tags above 2 differ: heap kinds point at counted blocks (block.h) and nothing
// goes through a table. Everything here is inline: tag tests are one mask and one compare.
#pragma once

#include <bit>
#include <cstdint>

namespace morvel::abi {

// A plain copy transfers nothing; counted words are cloned and dropped explicitly
// (value_ops.h).
struct Value {
    uint64_t bits;
};
static_assert(sizeof(Value) == 8);

enum class Tag : uint8_t {
    Int = 0,
    Bool = 1,
    None = 2,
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

namespace layout {
// A word is boxed when bits 51-62 are all ones; bit 63 takes no part in any test.
inline constexpr uint64_t kBoxedBits = 0x7FF8000000000000ull;
inline constexpr uint64_t kTagTestMask = 0x7FFF800000000000ull;  // bits 47-62
inline constexpr int kTagShift = 47;
inline constexpr uint64_t kPayloadMask = 0x00007FFFFFFFFFFFull;  // bits 0-46
inline constexpr uint64_t kAddressMask = 0x00007FFFFFFFFFF8ull;
// Every double that would read as boxed is stored as this signalling-NaN pattern instead.
inline constexpr uint64_t kCanonicalNaN = 0x7FF0000000000001ull;
inline constexpr int64_t kSmallIntMin = -(int64_t{1} << 46);
inline constexpr int64_t kSmallIntMax = (int64_t{1} << 46) - 1;

constexpr uint64_t tag_bits(Tag tag) {
    return kBoxedBits | (uint64_t{static_cast<uint8_t>(tag)} << kTagShift);
}
}  // namespace layout

constexpr bool is_double(Value v) {
    return (v.bits & layout::kBoxedBits) != layout::kBoxedBits;
}
constexpr bool has_tag(Value v, Tag tag) {
    return (v.bits & layout::kTagTestMask) == layout::tag_bits(tag);
}
// The tag of a boxed word; meaningless for doubles.
constexpr Tag tag_of(Value v) {
    return static_cast<Tag>((v.bits >> layout::kTagShift) & 0xF);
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

constexpr Value vm_none() { return Value{layout::tag_bits(Tag::None)}; }
constexpr Value vm_bool(bool b) { return small_word(Tag::Bool, b ? 1 : 0); }
constexpr bool fits_small_int(int64_t n) {
    return static_cast<uint64_t>(n) + (uint64_t{1} << 46) < (uint64_t{1} << 47);
}
// Precondition: fits_small_int(n); vm_int_from_i64 (heap_values.h) takes any integer.
constexpr Value vm_small_int(int64_t n) { return small_word(Tag::Int, static_cast<uint64_t>(n)); }
constexpr Value vm_float(double d) {
    uint64_t bits = std::bit_cast<uint64_t>(d);
    if ((bits & layout::kBoxedBits) == layout::kBoxedBits) return Value{layout::kCanonicalNaN};
    return Value{bits};
}
constexpr Value vm_enum_symbol(uint32_t symbol) { return small_word(Tag::Enum, symbol); }
constexpr Value vm_struct_word(uint32_t slot) { return small_word(Tag::Struct, slot); }
constexpr Value vm_function(uint32_t index) { return small_word(Tag::Function, index); }
constexpr Value vm_type_word(uint32_t index) { return small_word(Tag::Type, index); }

// Readers of small words; each assumes the word has the matching kind.
constexpr int64_t small_int_value(Value v) {
    return static_cast<int64_t>(v.bits << 17) >> 17;  // sign-extend from bit 46
}
constexpr bool bool_value(Value v) { return (v.bits & 1) != 0; }
constexpr double double_value(Value v) { return std::bit_cast<double>(v.bits); }
constexpr uint32_t low32(Value v) { return static_cast<uint32_t>(v.bits); }

// The payload address of a counted word.
template <class Payload>
Payload* payload_of(Value v) {
    return reinterpret_cast<Payload*>(static_cast<uintptr_t>(v.bits & layout::kAddressMask));
}

}  // namespace morvel::abi
