// The engine's value word: one 64-bit NaN box. A word whose bits 51-62 are not all set is an
// IEEE double; otherwise bits 47-50 hold a tag and bits 0-46 a payload. JIT-compiled code reads
// and writes this layout directly, so every constant here is an interface, not a private choice.
//
// A Value is plain data: copying it transfers nothing. Counted kinds (Python object, struct,
// big integer, complex) are cloned and dropped explicitly (value_ops.h, struct_registry.h).
#pragma once

#include <bit>
#include <cstdint>

namespace morvel::values {

enum class Tag : uint8_t {
    Int = 0,
    Bool = 1,
    Nil = 2,
    Symbol = 3,
    PyObject = 4,
    Struct = 5,
    BigInt = 6,
    Function = 7,
    Complex = 8,
};

namespace layout {
inline constexpr uint64_t kBoxedMask = 0x7FF8000000000000;  // bits 51-62
inline constexpr uint64_t kTagMask = 0x7FFF800000000000;    // bits 47-62; bit 63 never counts
inline constexpr unsigned kTagShift = 47;
inline constexpr uint64_t kPayloadMask = 0x00007FFFFFFFFFFF;  // bits 0-46
inline constexpr uint64_t kIndexMask = 0xFFFFFFFF;            // symbol, handle, slot, function
inline constexpr uint64_t kAddressMask = 0x00007FFFFFFFFFF8;  // 8-byte aligned, below 2^47

constexpr uint64_t tag_bits(Tag tag) {
    return kBoxedMask | (static_cast<uint64_t>(tag) << kTagShift);
}

inline constexpr int64_t kIntMin = -(int64_t{1} << 46);
inline constexpr int64_t kIntMax = (int64_t{1} << 46) - 1;

inline constexpr uint64_t kFalse = tag_bits(Tag::Bool);
inline constexpr uint64_t kTrue = tag_bits(Tag::Bool) | 1;
inline constexpr uint64_t kNil = tag_bits(Tag::Nil);
// Marks an argument or slot that was not given; never a function value.
inline constexpr uint64_t kCanary = 0x7FFBFFFFFFFFFFFF;
// Every double whose bits 51-62 are all set is stored as this signalling-NaN pattern, which
// lies outside the boxed space.
inline constexpr uint64_t kCanonicalNaN = 0x7FF0000000000001;

// Tags whose words own a count of something: Python object, struct, big integer, complex.
inline constexpr uint32_t kCountedTagSet = (1u << 4) | (1u << 5) | (1u << 6) | (1u << 8);
}  // namespace layout

static_assert(layout::kCanary == (layout::tag_bits(Tag::Function) | layout::kPayloadMask));

struct Value {
    uint64_t bits;

    // --- making words ---------------------------------------------------------------------
    static constexpr Value from_bits(uint64_t bits) { return Value{bits}; }
    static constexpr Value nil() { return Value{layout::kNil}; }
    static constexpr Value canary() { return Value{layout::kCanary}; }
    static constexpr Value boolean(bool b) { return Value{b ? layout::kTrue : layout::kFalse}; }

    static constexpr bool fits_int(int64_t n) {
        return static_cast<uint64_t>(n) + 0x400000000000u < 0x800000000000u;
    }
    // Precondition: fits_int(n). value_from_i64 (value_ops.h) handles every int64.
    static constexpr Value small_int(int64_t n) {
        return Value{(static_cast<uint64_t>(n) & layout::kPayloadMask) | layout::tag_bits(Tag::Int)};
    }

    static constexpr Value from_double(double d) {
        uint64_t b = std::bit_cast<uint64_t>(d);
        return Value{(b & layout::kBoxedMask) == layout::kBoxedMask ? layout::kCanonicalNaN : b};
    }

    static constexpr Value symbol(uint32_t index) { return Value{layout::tag_bits(Tag::Symbol) | index}; }
    static constexpr Value py_handle(uint32_t handle) { return Value{layout::tag_bits(Tag::PyObject) | handle}; }
    static constexpr Value struct_slot(uint32_t slot) { return Value{layout::tag_bits(Tag::Struct) | slot}; }
    static constexpr Value function(uint32_t index) { return Value{layout::tag_bits(Tag::Function) | index}; }

    // Boxes the payload address of a block; the caller guarantees alignment and range.
    static Value from_block(Tag tag, const void* payload) {
        return Value{(reinterpret_cast<uint64_t>(payload) & layout::kAddressMask) | layout::tag_bits(tag)};
    }

    // --- testing words --------------------------------------------------------------------
    constexpr bool is_double() const { return (bits & layout::kBoxedMask) != layout::kBoxedMask; }
    constexpr bool is_boxed() const { return !is_double(); }
    constexpr bool has_tag(Tag tag) const { return (bits & layout::kTagMask) == layout::tag_bits(tag); }
    // Meaningful only for boxed words: bits 47-50.
    constexpr uint32_t raw_tag() const { return static_cast<uint32_t>((bits >> layout::kTagShift) & 0xF); }

    constexpr bool is_int() const { return has_tag(Tag::Int); }
    constexpr bool is_bool() const { return has_tag(Tag::Bool); }
    constexpr bool is_nil() const { return has_tag(Tag::Nil); }
    constexpr bool is_symbol() const { return has_tag(Tag::Symbol); }
    constexpr bool is_py_object() const { return has_tag(Tag::PyObject); }
    constexpr bool is_struct() const { return has_tag(Tag::Struct); }
    constexpr bool is_bigint() const { return has_tag(Tag::BigInt); }
    constexpr bool is_function() const { return has_tag(Tag::Function) && bits != layout::kCanary; }
    constexpr bool is_complex() const { return has_tag(Tag::Complex); }
    constexpr bool is_canary() const { return bits == layout::kCanary; }
    // Nil and CANARY both mean "not given" to argument binding and name listings.
    constexpr bool is_unset() const { return is_nil() || is_canary(); }

    constexpr bool is_counted() const {
        return is_boxed() && ((layout::kCountedTagSet >> raw_tag()) & 1u) != 0;
    }

    // --- reading words --------------------------------------------------------------------
    constexpr double as_double() const { return std::bit_cast<double>(bits); }
    constexpr int64_t as_int() const {
        // Sign-extend from bit 46.
        return static_cast<int64_t>(bits << 17) >> 17;
    }
    constexpr bool as_bool() const { return (bits & 1) != 0; }
    constexpr uint32_t index() const { return static_cast<uint32_t>(bits & layout::kIndexMask); }
    void* block_payload() const { return reinterpret_cast<void*>(bits & layout::kAddressMask); }

    friend constexpr bool operator==(Value, Value) = default;  // the same word, not language ==
};

static_assert(sizeof(Value) == 8);

}  // namespace morvel::values
