// The engine's value word: one 64-bit NaN box. A word whose bits 51-62 are not all set is an
// IEEE double; otherwise bits 47-50 hold a tag and bits 0-46 a payload. JIT-compiled code reads
// and writes this layout directly, so every constant here is an interface, not a private choice.
// The box, the payload, the small-int range and the int, bool and nil words are the plugin-side
// word's too and come from base/nan_boxing.h; tags 3-8, the index mask and CANARY are the engine's.
//
// A Value is plain data: copying it transfers nothing. Counted kinds (Python object, struct,
// big integer, function, complex) are cloned and dropped explicitly (value_ops.h,
// struct_registry.h).
#pragma once

#include "base/nan_boxing.h"

#include <bit>
#include <cstdint>

namespace morvel::values {

enum class Tag : uint8_t {
    Int = nan_boxing::kIntTag,
    Bool = nan_boxing::kBoolTag,
    Nil = nan_boxing::kNilTag,
    Symbol = 3,
    PyObject = 4,
    Struct = 5,
    BigInt = 6,
    Function = 7,
    Complex = 8,
};

namespace layout {
inline constexpr uint64_t kBoxedMask = nan_boxing::kBoxedMask;  // bits 51-62
inline constexpr uint64_t kTagMask = nan_boxing::kTagMask;      // bits 47-62; bit 63 never counts
inline constexpr unsigned kTagShift = nan_boxing::kTagShift;
inline constexpr uint64_t kPayloadMask = nan_boxing::kPayloadMask;  // bits 0-46
inline constexpr uint64_t kIndexMask = 0xFFFFFFFF;                  // symbol, handle, slot, function
inline constexpr uint64_t kAddressMask = nan_boxing::kAddressMask;  // 8-byte aligned, below 2^47

constexpr uint64_t tag_bits(Tag tag) { return nan_boxing::tag_bits(static_cast<uint8_t>(tag)); }

inline constexpr int64_t kIntMin = nan_boxing::kSmallIntMin;
inline constexpr int64_t kIntMax = nan_boxing::kSmallIntMax;

inline constexpr uint64_t kFalse = nan_boxing::kFalseBits;
inline constexpr uint64_t kTrue = nan_boxing::kTrueBits;
inline constexpr uint64_t kNil = nan_boxing::kNilBits;
// A function frame's local that no store has reached yet. It has the nil tag, so every reader
// that only asks is_nil() (truth, printing, Python, equality) sees None; only capture, default
// binding and local listings tell it from a stored None. It never reaches a plugin: plugins get
// words through Python, where it is None.
inline constexpr uint64_t kUnbound = nan_boxing::kNilBits | 1;
// Marks an argument or slot that was not given; never a function value.
inline constexpr uint64_t kCanary = 0x7FFBFFFFFFFFFFFF;
// Every double whose bits 51-62 are all set is stored as this signalling-NaN pattern, which
// lies outside the boxed space.
inline constexpr uint64_t kCanonicalNaN = nan_boxing::kCanonicalNaN;

// Tags whose words own a count of something: Python object, struct, big integer, function,
// complex. CANARY has the function tag but owns nothing.
inline constexpr uint32_t kCountedTagSet = (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8);
// Bits 47-62 shifted down: the box and the tag, which is_counted reads as one number.
inline constexpr uint32_t kBoxAndTagField = static_cast<uint32_t>(kTagMask >> kTagShift);
inline constexpr uint32_t kFirstCountedField = static_cast<uint32_t>(tag_bits(Tag::PyObject) >> kTagShift);
inline constexpr uint32_t kCountedTagCount = static_cast<uint32_t>(Tag::Complex) - static_cast<uint32_t>(Tag::PyObject) + 1;
// A function word's slot generation sits above its 32-bit index.
inline constexpr unsigned kFunctionGenerationShift = 32;
}  // namespace layout

static_assert(layout::kCanary == (layout::tag_bits(Tag::Function) | layout::kPayloadMask));
static_assert(static_cast<uint8_t>(Tag::Complex) <= nan_boxing::kTagFieldMask);

struct Value {
    uint64_t bits;

    // --- making words ---------------------------------------------------------------------
    static constexpr Value from_bits(uint64_t bits) { return Value{bits}; }
    static constexpr Value nil() { return Value{layout::kNil}; }
    static constexpr Value canary() { return Value{layout::kCanary}; }
    static constexpr Value unbound() { return Value{layout::kUnbound}; }
    static constexpr Value boolean(bool b) { return Value{b ? layout::kTrue : layout::kFalse}; }

    static constexpr bool fits_int(int64_t n) { return nan_boxing::fits_small_int(n); }
    // Precondition: fits_int(n). value_from_i64 (value_ops.h) handles every int64.
    static constexpr Value small_int(int64_t n) { return Value{nan_boxing::small_int_bits(n)}; }

    static constexpr Value from_double(double d) { return Value{nan_boxing::double_bits(d)}; }

    static constexpr Value symbol(uint32_t index) { return Value{layout::tag_bits(Tag::Symbol) | index}; }
    static constexpr Value py_handle(uint32_t handle) { return Value{layout::tag_bits(Tag::PyObject) | handle}; }
    static constexpr Value struct_slot(uint32_t slot) { return Value{layout::tag_bits(Tag::Struct) | slot}; }
    static constexpr Value function(uint32_t index, uint32_t generation = 0) {
        return Value{layout::tag_bits(Tag::Function) | (uint64_t{generation & 0x7FFF} << layout::kFunctionGenerationShift) |
                     index};
    }

    // Boxes the payload address of a block; the caller guarantees alignment and range.
    static Value from_block(Tag tag, const void* payload) {
        return Value{(reinterpret_cast<uint64_t>(payload) & layout::kAddressMask) | layout::tag_bits(tag)};
    }

    // --- testing words --------------------------------------------------------------------
    constexpr bool is_double() const { return nan_boxing::is_double_bits(bits); }
    constexpr bool is_boxed() const { return !is_double(); }
    constexpr bool has_tag(Tag tag) const { return (bits & layout::kTagMask) == layout::tag_bits(tag); }
    // Meaningful only for boxed words: bits 47-50.
    constexpr uint32_t raw_tag() const {
        return static_cast<uint32_t>((bits >> layout::kTagShift) & nan_boxing::kTagFieldMask);
    }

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
    constexpr bool is_unbound() const { return bits == layout::kUnbound; }
    // Nil (the unbound word too) and CANARY: "absent" where nil still means that (the module
    // frame's locals mirror the name map, which holds no None entry for an absent name).
    constexpr bool is_unset() const { return is_nil() || is_canary(); }
    // Never stored: what a function frame's capture, default binding and listings skip; a
    // stored None is a value there.
    constexpr bool is_unfilled() const { return is_unbound() || is_canary(); }

    // The counted tags are consecutive: bits 47-62 of a counted word lie between the boxed
    // pattern with tag 4 and the one with tag 8, so one subtraction and one comparison decide
    // it for every uncounted word (no double has all of bits 51-62 set).
    constexpr bool is_counted() const {
        const uint32_t box_and_tag = static_cast<uint32_t>(bits >> layout::kTagShift) & layout::kBoxAndTagField;
        return box_and_tag - layout::kFirstCountedField < layout::kCountedTagCount && bits != layout::kCanary;
    }

    // --- reading words --------------------------------------------------------------------
    constexpr double as_double() const { return std::bit_cast<double>(bits); }
    constexpr int64_t as_int() const { return nan_boxing::small_int_of(bits); }
    constexpr bool as_bool() const { return (bits & 1) != 0; }
    constexpr uint32_t index() const { return static_cast<uint32_t>(bits & layout::kIndexMask); }
    constexpr uint32_t function_generation() const {
        return static_cast<uint32_t>((bits & layout::kPayloadMask) >> layout::kFunctionGenerationShift);
    }
    void* block_payload() const { return reinterpret_cast<void*>(bits & layout::kAddressMask); }

    friend constexpr bool operator==(Value, Value) = default;  // the same word, not language ==
};

static_assert(layout::kCountedTagSet == ((1u << layout::kCountedTagCount) - 1) << static_cast<uint32_t>(Tag::PyObject),
              "is_counted takes the counted tags as one run");

static_assert(sizeof(Value) == 8);

}  // namespace morvel::values
