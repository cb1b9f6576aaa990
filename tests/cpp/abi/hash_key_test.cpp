/*
 * Checks how words become dict and set keys: which keys are the same, which bytes each kind feeds
 * to the hasher, which kinds are refused, and how a key turns back into a word. Most tests build
 * keys with key_of, then compare them with hash_key_cmp and hash them with hash_of under one fixed
 * key. The rule behind them is that keys which compare equal must also hash equal, across int,
 * float, bool, big integer and complex. Reference counts show that keys own the blocks they refer
 * to and release them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/hash_key.h"
#include "abi/heap_values.h"
#include "abi/key_table.h"
#include "abi/value_ops.h"
#include "base/siphash.h"
#include "plugin_value_testing.h"

namespace hash_key_test {

using namespace morvel::abi;
using morvel::hashing::SipHasher13;
using morvel::hashing::SipKey;
using plugin_value_testing::FakePlugin;
using plugin_value_testing::Held;
using plugin_value_testing::strong;
using Bytes = std::vector<uint8_t>;

// Shared by hash_of and hash_of_bytes; their results can be compared only because both hashers
// start from the same key.
constexpr SipKey kTestKey{0x0123456789abcdefull, 0x0f1e2d3c4b5a6978ull};

// Uses a fresh hasher for each call, so the result depends on this key alone.
uint64_t hash_of(const HashKey& key) {
    SipHasher13 hasher(kTestKey);
    hash_key_hash(key, hasher);
    return hasher.finish();
}

// Hashes a hand-written stream in one write. When the result equals hash_of for a key, that key
// fed the same bytes to the hasher, in however many pieces.
uint64_t hash_of_bytes(const Bytes& bytes) {
    SipHasher13 hasher(kTestKey);
    hasher.write(bytes.data(), bytes.size());
    return hasher.finish();
}

// Writes the low byte first: 0x01020304 with width 4 gives 04 03 02 01.
void append_le(Bytes& out, uint64_t n, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// A refused word fails the test with its error text and yields a default key, so the caller can go
// on without reading a value that is not there.
HashKey key_of(Value v) {
    auto key = to_hash_key(v);
    EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error().display());
    return key.ok() ? std::move(key).value() : HashKey();
}

// A big-integer block for any number, even one that fits an int word.
Value bigint_of(const char* decimal) {
    // Decimal text reaches numbers that no 64-bit argument could carry, such as 2^70.
    mpz_t number;
    mpz_init_set_str(number, decimal, 10);
    Value v = vm_bigint_from_mpz(number);
    mpz_clear(number);
    return v;
}

// Compares all 25 ordered pairs of the five spellings, so both directions and each key with itself
// are covered.
TEST(HashKeys, OneIntOneFloatTrueAndBigOneAreOneKey) {
    Held big_one(bigint_of("1"));
    // The imaginary part -0.0 counts as zero, so the number is treated as the real 1.0.
    Held complex_one(vm_complex(1.0, -0.0));
    const Value ones[] = {vm_small_int(1), vm_float(1.0), vm_bool(true), big_one.get(), complex_one.get()};
    for (Value a : ones) {
        for (Value b : ones) {
            HashKey x = key_of(a), y = key_of(b);
            EXPECT_TRUE(hash_key_cmp(x, y)) << vm_type_name(a) << " / " << vm_type_name(b);
            EXPECT_EQ(hash_of(x), hash_of(y));
        }
    }
    // The keys keep the kind they were made from and are not rewritten to Int; it is the
    // comparison and the hash that unite them.
    EXPECT_EQ(key_of(vm_float(1.0)).kind(), HashKey::Kind::Float);
    EXPECT_EQ(key_of(big_one.get()).kind(), HashKey::Kind::BigInt);
}

// Holds finished keys, which carry their own references, so a row does not depend on the word it
// was made from.
struct SameKeyCase {
    const char* label;
    HashKey a, b;
    bool same;
};

// Numbers of different kinds match through the signed 64-bit integer that they fit. 2^63 is one
// above the largest such integer, so its double and its big integer stay different keys, though
// each equals itself. The big integer -2^63 does fit and matches the Int key of the smallest
// int64_t, but the table expects the double -2^63 to differ from it.
TEST(HashKeys, NumericGroupComparesByFittingInteger) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double two_63 = 9223372036854775808.0;
    Held big_two_63(bigint_of("9223372036854775808"));
    Held big_minus_two_63(bigint_of("-9223372036854775808"));
    Held big_two_70a(bigint_of("1180591620717411303424"));
    Held big_two_70b(bigint_of("1180591620717411303424"));
    const SameKeyCase cases[] = {
        {"1.5 and 1.5", key_of(vm_float(1.5)), key_of(vm_float(1.5)), true},
        {"1.5 and 1", key_of(vm_float(1.5)), key_of(vm_small_int(1)), false},
        {"0.0 and -0.0", key_of(vm_float(0.0)), key_of(vm_float(-0.0)), true},
        {"-0.0 and int 0", key_of(vm_float(-0.0)), key_of(vm_small_int(0)), true},
        {"false and 0", key_of(vm_bool(false)), key_of(vm_small_int(0)), true},
        {"true and 2", key_of(vm_bool(true)), key_of(vm_small_int(2)), false},
        {"NaN and itself", key_of(vm_float(nan)), key_of(vm_float(nan)), false},
        {"NaN and 0", key_of(vm_float(nan)), key_of(vm_small_int(0)), false},
        {"inf and inf", key_of(vm_float(INFINITY)), key_of(vm_float(INFINITY)), true},
        {"2^63 double and itself", key_of(vm_float(two_63)), key_of(vm_float(two_63)), true},
        {"2^63 double and 2^63 big integer", key_of(vm_float(two_63)), key_of(big_two_63.get()), false},
        {"-2^63 big integer and -2^63 double", key_of(big_minus_two_63.get()),
         key_of(vm_float(-two_63)), false},
        {"-2^63 big integer and an Int key", key_of(big_minus_two_63.get()),
         HashKey::int_key(std::numeric_limits<int64_t>::min()), true},
        {"equal big integers beyond 64 bits", key_of(big_two_70a.get()), key_of(big_two_70b.get()), true},
        {"2^70 and the double 2^70", key_of(big_two_70a.get()), key_of(vm_float(std::ldexp(1.0, 70))), false},
        {"int and None", key_of(vm_small_int(0)), key_of(vm_none()), false},
        {"int and enum", key_of(vm_small_int(3)), key_of(vm_enum_symbol(3)), false},
    };
    for (const SameKeyCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hash_key_cmp(c.a, c.b), c.same);
        EXPECT_EQ(hash_key_cmp(c.b, c.a), c.same);
        // Only equal keys are bound to hash alike; different keys may collide, so nothing is
        // asserted about their hashes.
        if (c.same) {
            EXPECT_EQ(hash_of(c.a), hash_of(c.b));
        }
    }
}

TEST(HashKeys, OtherKindsCompareWithinTheirKind) {
    Held abc1(vm_str_from_text("abc")), abc2(vm_str_from_text("abc")), abd(vm_str_from_text("abd"));
    Held t1(vm_tuple_from(std::vector<Value>{vm_small_int(1), vm_str_from_text("a")}));
    Held t2(vm_tuple_from(std::vector<Value>{vm_float(1.0), vm_str_from_text("a")}));
    Held t3(vm_tuple_from(std::vector<Value>{vm_small_int(1)}));
    Held c31(vm_complex(3, 1)), c31b(vm_complex(3, 1)), c30(vm_complex(3, 0));
    Held pos_zero(vm_complex(0.0, 1)), neg_zero(vm_complex(-0.0, 1));
    const SameKeyCase cases[] = {
        {"separately made equal strs", key_of(abc1.get()), key_of(abc2.get()), true},
        {"different strs", key_of(abc1.get()), key_of(abd.get()), false},
        {"tuples equal item by item", key_of(t1.get()), key_of(t2.get()), true},
        {"tuples of different length", key_of(t1.get()), key_of(t3.get()), false},
        {"tuple and its item", key_of(t3.get()), key_of(vm_small_int(1)), false},
        {"None and None", key_of(vm_none()), key_of(vm_none()), true},
        {"enum symbols", key_of(vm_enum_symbol(7)), key_of(vm_enum_symbol(7)), true},
        {"different enum symbols", key_of(vm_enum_symbol(7)), key_of(vm_enum_symbol(8)), false},
        {"complex(3, 1) twice", key_of(c31.get()), key_of(c31b.get()), true},
        {"complex(3, 0) and 3", key_of(c30.get()), key_of(vm_small_int(3)), true},
        {"complex(3, 1) and 3", key_of(c31.get()), key_of(vm_small_int(3)), false},
        {"complex parts by raw bits", key_of(pos_zero.get()), key_of(neg_zero.get()), false},
    };
    for (const SameKeyCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hash_key_cmp(c.a, c.b), c.same);
        EXPECT_EQ(hash_key_cmp(c.b, c.a), c.same);
        if (c.same) {
            EXPECT_EQ(hash_of(c.a), hash_of(c.b));
        }
    }
    // A zero imaginary part turns the complex number into a Float key of its real part, which is
    // why complex(3, 0) matches the int 3; complex(3, 1) stays Complex.
    EXPECT_EQ(key_of(c30.get()).kind(), HashKey::Kind::Float);
    EXPECT_EQ(key_of(c31.get()).kind(), HashKey::Kind::Complex);
}

// Spells out the stream of each kind by hand: a leading byte for the kind, then the content.
// Changing a stream changes the hashes, and numbers that are one key must keep sharing one stream.
TEST(HashKeys, EachKindWritesItsByteStream) {
    Held text(vm_str_from_text("ab"));
    Held big(bigint_of("1180591620717411303424"));       // 2^70 = 0x400000000000000000
    Held negative(bigint_of("-1180591620717411303424"));
    Held tuple(vm_tuple_from(std::vector<Value>{vm_small_int(1), vm_str_from_text("a")}));
    Held complex(vm_complex(1.0, 2.0));

    auto stream = [](std::initializer_list<uint8_t> head) { return Bytes(head); };
    // The int 1 is the byte 0 and then 01 followed by seven zero bytes.
    Bytes int_one = stream({0});
    append_le(int_one, 1, 8);
    Bytes minus_two = stream({0});
    // The cast keeps the two's complement pattern, so -2 is written as FE followed by seven FF
    // bytes.
    append_le(minus_two, static_cast<uint64_t>(-2), 8);
    Bytes float_half = stream({1});
    append_le(float_half, std::bit_cast<uint64_t>(0.5), 8);
    // A big integer is written as the text of its hexadecimal digits, with a minus sign in front
    // when negative, and closed by FF. 2^70 is 4 times 16^17, hence a 4 and seventeen zeros.
    Bytes big_bytes = stream({2});
    for (char c : std::string("400000000000000000")) big_bytes.push_back(static_cast<uint8_t>(c));
    big_bytes.push_back(0xFF);
    Bytes negative_bytes = stream({2});
    for (char c : std::string("-400000000000000000")) negative_bytes.push_back(static_cast<uint8_t>(c));
    negative_bytes.push_back(0xFF);
    Bytes enum_bytes = stream({4});
    append_le(enum_bytes, 0x01020304, 4);
    // FF cannot occur in UTF-8 text, so it marks where the str ends even when another item follows
    // in a tuple.
    Bytes str_bytes = stream({5, 'a', 'b', 0xFF});
    // A tuple writes its length in 8 bytes and then the full stream of each item, kind byte
    // included. For (1, "a") that is 1 + 8 bytes of head, 9 for the int and 3 for the str, 21 in
    // all.
    Bytes tuple_bytes = stream({6});
    append_le(tuple_bytes, 2, 8);
    tuple_bytes.push_back(0);
    append_le(tuple_bytes, 1, 8);
    tuple_bytes.insert(tuple_bytes.end(), {5, 'a', 0xFF});
    // Both parts go in as the raw bits of their doubles, real part first.
    Bytes complex_bytes = stream({7});
    append_le(complex_bytes, std::bit_cast<uint64_t>(1.0), 8);
    append_le(complex_bytes, std::bit_cast<uint64_t>(2.0), 8);

    struct StreamCase {
        const char* label;
        HashKey key;
        Bytes bytes;
    };
    // Int 1, true and 1.0 share int_one: a double with an integral value is written as an int, and
    // only a fractional one such as 0.5 gets the byte 1 and its raw bits.
    const StreamCase cases[] = {
        {"int", key_of(vm_small_int(1)), int_one},
        {"true", key_of(vm_bool(true)), int_one},
        {"integral double", key_of(vm_float(1.0)), int_one},
        {"negative int", key_of(vm_small_int(-2)), minus_two},
        {"fractional double", key_of(vm_float(0.5)), float_half},
        {"big integer", key_of(big.get()), big_bytes},
        {"negative big integer", key_of(negative.get()), negative_bytes},
        {"None", key_of(vm_none()), stream({3})},
        {"enum", key_of(vm_enum_symbol(0x01020304)), enum_bytes},
        {"str", key_of(text.get()), str_bytes},
        {"tuple", key_of(tuple.get()), tuple_bytes},
        {"complex", key_of(complex.get()), complex_bytes},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hash_of(c.key), hash_of_bytes(c.bytes));
    }
}

// The message names the kind that cannot be hashed. For a tuple that is its first refused item,
// not the tuple: (1, []) reports list, and a bytes followed by a list reports bytes.
TEST(HashKeys, UnhashableKindsAreRefusedWithTheirTypeName) {
    std::vector<Held*> keep;
    // Keeps the heap words alive until the loop is done, since the rows hold bare words.
    auto own = [&](Value v) {
        keep.push_back(new Held(v));
        return v;
    };
    struct RefusedCase {
        Value word;
        const char* type_name;
    };
    const RefusedCase cases[] = {
        {small_word(Tag::Unused, 0), "unknown"},
        {vm_struct_word(1), "struct"},
        {vm_function(1), "function"},
        {vm_type_word(1), "type"},
        {own(vm_list_from({})), "list"},
        {own(vm_dict_new()), "dict"},
        {own(vm_set_new()), "set"},
        {own(vm_bytes_from(Bytes{1})), "bytes"},
        {own(vm_module_new("m", AttrTable())), "module"},
        {own(vm_type_object_new()), "type"},
        {own(vm_meta_new(AttrTable())), "meta"},
        {own(FakePlugin::object(1)), "extended"},
        {own(vm_tuple_from(std::vector<Value>{vm_small_int(1), vm_list_from({})})), "list"},
        {own(vm_tuple_from(std::vector<Value>{vm_bytes_from(Bytes{}), vm_list_from({})})), "bytes"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.type_name);
        auto key = to_hash_key(c.word);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().kind(), PluginErrorKind::TypeError);
        EXPECT_EQ(key.error().message(), std::string("unhashable type: '") + c.type_name + "'");
        EXPECT_EQ(key.error().display(), std::string("TypeError: unhashable type: '") + c.type_name + "'");
    }
    for (Held* held : keep) delete held;
}

// The str is converted before the list is refused, so a key holding text already exists when the
// conversion fails. The count has to return to 2, for the Held and the tuple, or that key was
// leaked.
TEST(HashKeys, AFailedTupleConversionReleasesTheKeysAlreadyMade) {
    Held text(vm_str_from_text("kept"));
    // The tuple takes over this second reference, and text keeps the first.
    vm_value_clone(text.get());
    Held tuple(vm_tuple_from(std::vector<Value>{text.get(), vm_list_from({})}));
    EXPECT_EQ(strong(text.get()), 2u);
    EXPECT_FALSE(to_hash_key(tuple.get()).ok());
    EXPECT_EQ(strong(text.get()), 2u);
}

// A key turns back into an equal word of the same type. Str and big integer keys hand out the
// block they refer to, while tuples and complex numbers are built anew, so those come back equal
// but with different bits.
TEST(HashKeys, KeysTurnBackIntoWords) {
    Held text(vm_str_from_text("s"));
    Held big(bigint_of("1180591620717411303424"));
    Held tuple(vm_tuple_from(std::vector<Value>{vm_small_int(1), vm_str_from_text("a"),
                                                vm_tuple_from(std::vector<Value>{vm_none()})}));
    Held complex(vm_complex(1.0, 2.0));

    struct BackCase {
        const char* label;
        Value word;
        bool shares_block;
    };
    const BackCase cases[] = {
        {"int", vm_small_int(-5), false},      {"double", vm_float(2.5), false},
        {"true", vm_bool(true), false},        {"None", vm_none(), false},
        {"enum", vm_enum_symbol(4), false},    {"str", text.get(), true},
        {"big integer", big.get(), true},      {"tuple", tuple.get(), false},
        {"complex", complex.get(), false},
    };
    for (const BackCase& c : cases) {
        SCOPED_TRACE(c.label);
        HashKey key = key_of(c.word);
        // The returned word carries its own reference, which the Held drops at the end of each
        // pass.
        Held back(hash_key_to_value(key));
        EXPECT_TRUE(vm_value_eq(back.get(), c.word));
        EXPECT_EQ(vm_type_name(back.get()), vm_type_name(c.word));
        if (c.shares_block) {
            EXPECT_EQ(back.get().bits, c.word.bits);
        } else if (is_counted(c.word)) {
            // Only counted words have a block to compare; for an int, a double or None equal bits
            // are to be expected.
            EXPECT_NE(back.get().bits, c.word.bits);
        }
    }
    // A stored NaN comes back as the canonical NaN word; a wide Int key as a big integer.
    Held nan(hash_key_to_value(HashKey::float_key(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(nan.get().bits, 0x7FF0000000000001ull);
    Held wide(hash_key_to_value(HashKey::int_key(std::numeric_limits<int64_t>::max())));
    // An Int key can hold any int64_t, but an int word is narrower, so 2^63 - 1 has to come back
    // as a big integer.
    ASSERT_TRUE(has_tag(wide.get(), Tag::BigInt));
    EXPECT_EQ(mpz_cmp_si(vm_bigint(wide.get()), std::numeric_limits<int64_t>::max()), 0);
}

// The same key goes to both tables, so a difference can come only from the tables' own hash keys.
// Hashes must therefore not be carried from one table to another, while within one table a
// separately made equal key gives the same hash.
TEST(HashKeys, EveryTableHasItsOwnSipKey) {
    DictTable first;
    DictTable second;
    HashKey key = HashKey::int_key(12345);
    EXPECT_NE(first.hash_of(key), second.hash_of(key));
    EXPECT_EQ(first.hash_of(key), first.hash_of(HashKey::int_key(12345)));
}

// Follows the count of one str block: 1 for the Held, 2 with the key, 3 with its copy, still 3
// after the move, 2 after the reset and 1 once the block ends.
TEST(HashKeys, CopiesShareAndReleaseTheirReferences) {
    Held text(vm_str_from_text("shared"));
    {
        HashKey key = key_of(text.get());
        EXPECT_EQ(strong(text.get()), 2u);
        HashKey copy = key;
        EXPECT_EQ(strong(text.get()), 3u);
        // Moving takes over the copy's reference without adding one, and the emptied copy must not
        // release it again.
        HashKey moved = std::move(copy);
        EXPECT_EQ(strong(text.get()), 3u);
        // Gives up the reference at once, not at the end of the scope, and leaves a usable None
        // key.
        moved.reset();
        EXPECT_EQ(moved.kind(), HashKey::Kind::None);
        EXPECT_EQ(strong(text.get()), 2u);
    }
    EXPECT_EQ(strong(text.get()), 1u);
}

}  // namespace hash_key_test
