/*
 * Pins the 64-bit patterns of plugin value words and the memory that heap words point at. Small
 * words and floats are compared with literal patterns, so a changed tag number or shift fails even
 * if encoder and decoder still agree with each other. Heap words are built by the vm_ constructors
 * and then read as raw 64-bit words, which ties each field to its position. Words that own a block
 * sit in a Held, which drops the one reference when the test ends.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "abi/value_ops.h"
#include "plugin_value_testing.h"

namespace {

using namespace morvel::abi;
using plugin_value_testing::FakePlugin;
using plugin_value_testing::Held;

// The index counts 8-byte steps from the address and may be negative: with a payload address, -2
// reads the word 16 bytes before it and -1 the word 8 bytes before it. The memcpy lets memory of
// another type be read without breaking the aliasing rules.
uint64_t word_at(const void* address, int index) {
    uint64_t word;
    std::memcpy(&word, static_cast<const char*>(address) + 8 * index, sizeof word);
    return word;
}

struct SmallWordCase {
    const char* label;
    Value word;
    uint64_t bits;
    Tag tag;
    std::string_view type_name;
};

// Each pattern is 0x7FF8000000000000 with the tag shifted left by 47 and the payload in the low 47
// bits. For true, tag 1 gives 0x0000800000000000 and payload 1 is added, hence 0x7FF8800000000001.
// A negative int keeps its low 47 bits in two's complement, so -1 fills the whole payload and the
// minimum sets bit 46 alone.
TEST(PluginValueLayout, SmallWordsHaveTheSharedEncodings) {
    const SmallWordCase cases[] = {
        {"int 0", vm_small_int(0), 0x7FF8000000000000ull, Tag::Int, "int"},
        {"int -1", vm_small_int(-1), 0x7FF87FFFFFFFFFFFull, Tag::Int, "int"},
        {"int max", vm_small_int(70368744177663), 0x7FF83FFFFFFFFFFFull, Tag::Int, "int"},
        {"int min", vm_small_int(-70368744177664), 0x7FF8400000000000ull, Tag::Int, "int"},
        {"false", vm_bool(false), 0x7FF8800000000000ull, Tag::Bool, "bool"},
        {"true", vm_bool(true), 0x7FF8800000000001ull, Tag::Bool, "bool"},
        {"None", vm_none(), 0x7FF9000000000000ull, Tag::None, "NoneType"},
        {"enum", vm_enum_symbol(0xDEADBEEF), 0x7FF98000DEADBEEFull, Tag::Enum, "enum"},
        {"unused", small_word(Tag::Unused, 5), 0x7FFA000000000005ull, Tag::Unused, "unknown"},
        {"struct", vm_struct_word(9), 0x7FFA800000000009ull, Tag::Struct, "struct"},
        {"function", vm_function(3), 0x7FFB800000000003ull, Tag::Function, "function"},
        {"type", vm_type_word(4), 0x7FFF000000000004ull, Tag::Type, "type"},
    };
    for (const SmallWordCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.word.bits, c.bits);
        EXPECT_FALSE(is_double(c.word));
        EXPECT_TRUE(has_tag(c.word, c.tag));
        EXPECT_EQ(tag_of(c.word), c.tag);
        EXPECT_FALSE(is_counted(c.word));
        EXPECT_EQ(vm_type_name(c.word), c.type_name);
    }
    // Reading back has to extend the sign from bit 46. Without that, the payload of -1 would come
    // out as 140737488355327.
    EXPECT_EQ(small_int_value(vm_small_int(-1)), -1);
    EXPECT_EQ(small_int_value(vm_small_int(-70368744177664)), -70368744177664);
    EXPECT_EQ(small_int_value(vm_small_int(70368744177663)), 70368744177663);
    EXPECT_EQ(low32(vm_enum_symbol(0xDEADBEEF)), 0xDEADBEEFu);
}

// Shared with the engine word and fixed by the plugin records: a plugin built on its own reads
// these same bits.
TEST(PluginValueLayout, SharedConstantsHaveTheirFixedValues) {
    const struct {
        const char* name;
        uint64_t value;
        uint64_t expected;
    } cases[] = {
        {"boxed bits", layout::kBoxedBits, 0x7FF8000000000000ull},
        {"tag test mask", layout::kTagTestMask, 0x7FFF800000000000ull},
        {"tag shift", static_cast<uint64_t>(layout::kTagShift), 47},
        {"payload mask", layout::kPayloadMask, 0x00007FFFFFFFFFFFull},
        {"address mask", layout::kAddressMask, 0x00007FFFFFFFFFF8ull},
        {"canonical NaN", layout::kCanonicalNaN, 0x7FF0000000000001ull},
        {"int tag", static_cast<uint64_t>(Tag::Int), 0},
        {"bool tag", static_cast<uint64_t>(Tag::Bool), 1},
        {"None tag", static_cast<uint64_t>(Tag::None), 2},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
    EXPECT_EQ(layout::kSmallIntMin, -70368744177664);
    EXPECT_EQ(layout::kSmallIntMax, 70368744177663);
    EXPECT_TRUE(fits_small_int(layout::kSmallIntMax) && fits_small_int(layout::kSmallIntMin));
    // One past the maximum is 2 to the power 46, which would set the sign bit of the payload and
    // read back as the minimum.
    EXPECT_FALSE(fits_small_int(layout::kSmallIntMax + 1) || fits_small_int(layout::kSmallIntMin - 1));
}

// Sweeps the whole four-bit tag field against an empty, a small and a full payload, so neither
// field may spill into the other. Nothing here may drop these words or read through them: under a
// counted tag, payload 8 would be taken for an address.
TEST(PluginValueLayout, EveryTagReadsBackWhateverThePayload) {
    for (int number = 0; number <= 15; ++number) {
        Tag tag = static_cast<Tag>(number);
        SCOPED_TRACE(number);
        for (uint64_t payload : {uint64_t{0}, uint64_t{8}, layout::kPayloadMask}) {
            Value word = small_word(tag, payload);
            EXPECT_FALSE(is_double(word));
            EXPECT_EQ(tag_of(word), tag);
            EXPECT_TRUE(has_tag(word, tag));
            EXPECT_EQ(word.bits & layout::kPayloadMask, payload);
        }
    }
}

// The small values sit on both edges of the 47-bit range and the big ones start one step beyond
// them. Only the big ones own a block, so only they need a Held.
TEST(PluginValueLayout, IntsBeyondFortySevenBitsBecomeBigIntegers) {
    const int64_t small[] = {0, 1, -1, 70368744177663, -70368744177664};
    for (int64_t n : small) {
        Value v = vm_int_from_i64(n);
        EXPECT_TRUE(has_tag(v, Tag::Int)) << n;
        EXPECT_EQ(small_int_value(v), n);
    }
    const int64_t big[] = {70368744177664, -70368744177665, std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()};
    for (int64_t n : big) {
        Held v(vm_int_from_i64(n));
        // The assertion ends the test before vm_bigint is given a word of another kind; Held still
        // drops the word on that way out.
        ASSERT_TRUE(has_tag(v.get(), Tag::BigInt)) << n;
        EXPECT_TRUE(is_counted(v.get()));
        // Both integer tags answer "int", so the type name does not reveal which form a number is
        // stored in.
        EXPECT_EQ(vm_type_name(v.get()), "int");
        EXPECT_EQ(mpz_cmp_si(vm_bigint(v.get()), n), 0) << n;
    }
}

// A double whose bits 51 to 62 are all set would be taken for a boxed word, so vm_float swaps it
// for 0x7FF0000000000001, a NaN with bit 51 clear. Patterns with any of those bits clear must pass
// through unchanged.
TEST(PluginValueLayout, FloatWordsAreCanonicalised) {
    struct FloatCase {
        uint64_t in, out;
    };
    const FloatCase cases[] = {
        {std::bit_cast<uint64_t>(1.5), std::bit_cast<uint64_t>(1.5)},
        {std::bit_cast<uint64_t>(-0.0), 0x8000000000000000ull},
        {0x7FF0000000000000ull, 0x7FF0000000000000ull},  // +inf unchanged
        {0x7FF0000000000001ull, 0x7FF0000000000001ull},  // the stored NaN itself
        {0x7FF0000000000002ull, 0x7FF0000000000002ull},  // other signalling NaNs are doubles
        {0x7FF8000000000000ull, 0x7FF0000000000001ull},  // quiet NaN
        {0xFFF8000000000000ull, 0x7FF0000000000001ull},  // negative quiet NaN (0.0/0.0)
        {0x7FFFFFFFFFFFFFFFull, 0x7FF0000000000001ull},
    };
    for (const FloatCase& c : cases) {
        Value v = vm_float(std::bit_cast<double>(c.in));
        // Bits are compared because NaN never equals itself and -0.0 equals 0.0, so comparing
        // doubles would hide the differences at stake.
        EXPECT_EQ(v.bits, c.out) << std::hex << c.in;
        EXPECT_TRUE(is_double(v));
        EXPECT_FALSE(is_counted(v));
        EXPECT_EQ(vm_type_name(v), "float");
    }
    EXPECT_TRUE(std::isnan(double_value(vm_float(std::nan("")))));
}

// The word is built from raw bits, since vm_float would have replaced this NaN. Masking with
// 0x7FFF800000000000 clears bit 63 and leaves 0x7FF8000000000000, which is the int tag with
// payload 0.
TEST(PluginValueLayout, BitSixtyThreeTakesNoPartInTagTests) {
    Value negative_quiet_nan{0xFFF8000000000000ull};
    EXPECT_FALSE(is_double(negative_quiet_nan));
    EXPECT_TRUE(has_tag(negative_quiet_nan, Tag::Int));
    EXPECT_EQ(small_int_value(negative_quiet_nan), 0);
}

TEST(PluginValueLayout, HeapWordsPointAtPayloadsAfterTheCountHeader) {
    // The largest int64_t does not fit the small range, which forces a big integer block.
    Held big(vm_int_from_i64(std::numeric_limits<int64_t>::max()));
    Held str(vm_str_from_text("hello"));
    const uint8_t raw[] = {1, 2, 3};
    Held bytes(vm_bytes_from(raw));
    // Small ints carry no reference count, so the same array can fill both the list and the tuple
    // without taking extra references.
    Value items[] = {vm_small_int(1), vm_small_int(2)};
    Held list(vm_list_from(items));
    Held tuple(vm_tuple_from(items));
    Held dict(vm_dict_new());
    Held set(vm_set_new());
    Held complex(vm_complex(1.0, 2.0));

    struct HeapCase {
        const char* label;
        Value word;
        Tag tag;
        std::string_view type_name;
    };
    // The rows copy the words without taking a reference, so the Held objects above must outlive
    // the loop. The strong count of 1 checked below relies on this too.
    const HeapCase cases[] = {
        {"bigint", big.get(), Tag::BigInt, "int"},   {"str", str.get(), Tag::Str, "str"},
        {"bytes", bytes.get(), Tag::Bytes, "bytes"}, {"list", list.get(), Tag::List, "list"},
        {"tuple", tuple.get(), Tag::Tuple, "tuple"}, {"dict", dict.get(), Tag::Dict, "dict"},
        {"set", set.get(), Tag::Set, "set"},         {"boxed", complex.get(), Tag::Boxed, "complex"},
    };
    for (const HeapCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Masks off the payload and compares bits 47 to 62 with the boxed prefix and the tag,
        // written as literals so that a wrong layout constant cannot hide itself.
        EXPECT_EQ(c.word.bits & 0x7FFF800000000000ull,
                  0x7FF8000000000000ull | (uint64_t{static_cast<uint8_t>(c.tag)} << 47));
        EXPECT_TRUE(is_counted(c.word));
        EXPECT_EQ(c.word.bits & 7, 0u);  // 8-aligned address
        EXPECT_EQ(vm_type_name(c.word), c.type_name);
        const void* payload = payload_of<void>(c.word);
        EXPECT_EQ(word_at(payload, -2), 1u);  // strong count
        EXPECT_EQ(word_at(payload, -1), 1u);  // weak count
    }

    // Payload fields in their shared order.
    const void* s = payload_of<void>(str.get());
    // A str payload holds capacity, data address and length in that order. Capacity may be larger
    // than the text, so only a lower bound is checked.
    EXPECT_GE(word_at(s, 0), 5u);  // capacity
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(word_at(s, 1)), word_at(s, 2)), "hello");
    const void* b = payload_of<void>(bytes.get());
    // Bytes have no capacity word: the data address comes first and the length second, unlike a
    // str.
    EXPECT_EQ(word_at(b, 1), 3u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(word_at(b, 0)), raw, 3), 0);
    const void* l = payload_of<void>(list.get());
    EXPECT_EQ(word_at(l, 0), 0u);  // borrow counter, free
    EXPECT_GE(word_at(l, 1), 2u);  // capacity
    EXPECT_EQ(reinterpret_cast<const Value*>(word_at(l, 2))[1].bits, vm_small_int(2).bits);
    EXPECT_EQ(word_at(l, 3), 2u);  // length
    const void* t = payload_of<void>(tuple.get());
    // A tuple has neither borrow counter nor capacity, only the address of its items and then
    // their number.
    EXPECT_EQ(reinterpret_cast<const Value*>(word_at(t, 0))[0].bits, vm_small_int(1).bits);
    EXPECT_EQ(word_at(t, 1), 2u);
    EXPECT_EQ(word_at(payload_of<void>(dict.get()), 0), 0u);  // borrow counter first
    EXPECT_EQ(word_at(payload_of<void>(set.get()), 0), 0u);
    const BigIntPayload* number = vm_bigint(big.get());
    EXPECT_EQ(static_cast<const void*>(number), payload_of<void>(big.get()));
    // GMP keeps the sign in _mp_size: its magnitude is the number of limbs used and it is negative
    // for a negative number. The value 2 to the power 63 minus 1 fills one limb, hence 1.
    EXPECT_EQ(number->_mp_size, 1);  // one 64-bit limb, positive
}

// These kinds share the Boxed tag, so the word alone cannot tell them apart; the first payload
// word does. Type object, meta, plugin object and complex hold 0x8000000000000000 plus 0, 1, 2 and
// 3, while the module built here holds 0.
TEST(PluginValueLayout, BoxedKindsAreNamedByTheirFirstWord) {
    Held module(vm_module_new("m", AttrTable()));
    Held type(vm_type_object_new());
    Held meta(vm_meta_new(AttrTable()));
    // The object's ops point at FakePlugin::drop_object, whose list of handles is static and
    // shared between tests. A test that counts releases should call FakePlugin::reset first.
    Held object(FakePlugin::object(1));
    Held complex(vm_complex(3.0, 4.0));
    Held imaginary(vm_imaginary(2.5));
    struct BoxedCase {
        const char* label;
        Value word;
        uint64_t first_word;
        std::string_view type_name;
    };
    const BoxedCase cases[] = {
        {"module", module.get(), 0, "module"},
        {"type object", type.get(), 0x8000000000000000ull, "type"},
        {"meta", meta.get(), 0x8000000000000001ull, "meta"},
        {"plugin object", object.get(), 0x8000000000000002ull, "extended"},
        {"complex", complex.get(), 0x8000000000000003ull, "complex"},
    };
    for (const BoxedCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(has_tag(c.word, Tag::Boxed));
        EXPECT_EQ(word_at(payload_of<void>(c.word), 0), c.first_word);
        EXPECT_EQ(vm_type_name(c.word), c.type_name);
    }
    EXPECT_EQ(vm_module(module.get())->name, "m");
    EXPECT_NE(vm_meta(meta.get()), nullptr);
    EXPECT_EQ(vm_plugin_object(object.get())->handle, 1u);
    EXPECT_EQ(vm_complex_parts(complex.get())->real, 3.0);
    EXPECT_EQ(vm_complex_parts(complex.get())->imag, 4.0);
    // An imaginary number uses the complex payload with a zero real part, so 2.5 reads back as 0.0
    // and 2.5.
    EXPECT_EQ(vm_complex_parts(imaginary.get())->real, 0.0);
    EXPECT_EQ(vm_complex_parts(imaginary.get())->imag, 2.5);
    // Readers of the wrong kind give nothing.
    EXPECT_EQ(vm_complex_parts(module.get()), nullptr);
    // The bits of a small int, a double or None are not addresses, so these readers have to answer
    // null without following them.
    EXPECT_EQ(vm_plugin_object(vm_small_int(1)), nullptr);
    EXPECT_EQ(vm_boxed(vm_float(1.0)), nullptr);
    EXPECT_EQ(vm_str(vm_none()), nullptr);
}

}  // namespace
