// Value words to frozen values and back: the bit patterns of immediates, the words that have no
// frozen form, Python-object words, big integers and the canonical NaN.
#include "engine/freeze/frozen_words.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>

#include "ir/frozen_value.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "values/complex_block.h"
#include "values/value.h"
#include "values/value_ops.h"

namespace {

using morvel::engine::frozen_to_value;
using morvel::engine::value_to_frozen;
using morvel::ir::FrozenTag;
using morvel::ir::FrozenValue;
using morvel::values::Value;
namespace layout = morvel::values::layout;

// A word that owns its count and gives it back at the end of the test.
struct OwnedWord {
    Value word;
    // A copy would give the same count back twice, so an OwnedWord is built in place and not
    // copied.
    ~OwnedWord() { (void)morvel::values::value_drop(word); }
};

// Takes over the caller's reference. It is given back once the word is made, and from then on the
// word keeps the object alive.
OwnedWord python_word(PyObject* owned) {
    auto word = morvel::vm::value_from_python(owned);
    Py_DECREF(owned);
    EXPECT_TRUE(word.ok());
    return OwnedWord{word.value()};
}

uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

TEST(ValueToFrozen, IntWordsSignExtendFromBit46) {
    // The negative cases show a missing sign extension: -1 would come back as a large positive
    // number. The two limits are the furthest values an immediate int can hold.
    const int64_t cases[] = {0, 1, -1, 12345, layout::kIntMax, layout::kIntMin};
    for (int64_t n : cases) {
        auto frozen = value_to_frozen(Value::small_int(n));
        ASSERT_TRUE(frozen.has_value()) << n;
        ASSERT_EQ(frozen->tag(), FrozenTag::Int) << n;
        EXPECT_EQ(frozen->as_int(), n);
    }
}

// Setting the top bit on an int, a bool and nil must not change what they decode to, so the
// decoder has to ignore that bit and not compare whole words.
TEST(ValueToFrozen, BitSixtyThreePlaysNoPart) {
    const uint64_t sign = uint64_t{1} << 63;
    auto as_int = value_to_frozen(Value::from_bits(Value::small_int(-7).bits | sign));
    ASSERT_TRUE(as_int && as_int->is(FrozenTag::Int));
    EXPECT_EQ(as_int->as_int(), -7);
    auto as_bool = value_to_frozen(Value::from_bits(Value::boolean(true).bits | sign));
    ASSERT_TRUE(as_bool && as_bool->is(FrozenTag::Bool));
    EXPECT_TRUE(as_bool->as_bool());
    auto as_nil = value_to_frozen(Value::from_bits(layout::kNil | sign));
    ASSERT_TRUE(as_nil.has_value());
    EXPECT_TRUE(as_nil->is(FrozenTag::None));
}

TEST(ValueToFrozen, BoolsNilAndDoublesKeepTheirBits) {
    auto t = value_to_frozen(Value::boolean(true));
    auto f = value_to_frozen(Value::boolean(false));
    ASSERT_TRUE(t && f);
    EXPECT_TRUE(t->is(FrozenTag::Bool) && t->as_bool());
    EXPECT_TRUE(f->is(FrozenTag::Bool) && !f->as_bool());
    // The last two patterns are NaNs with bit 51 clear, which therefore still count as doubles.
    // Bits are compared because NaN differs from itself and 0.0 equals -0.0.
    const uint64_t doubles[] = {bits_of(0.0), bits_of(-0.0), bits_of(1.5), bits_of(-1e308), 0x7FF0000000000000,
                                layout::kCanonicalNaN, 0x7FF0000000000ABC, 0xFFF7FFFFFFFFFFFF};
    for (uint64_t bits : doubles) {
        auto frozen = value_to_frozen(Value::from_bits(bits));
        ASSERT_TRUE(frozen && frozen->is(FrozenTag::Float)) << std::hex << bits;
        EXPECT_EQ(bits_of(frozen->as_float()), bits);
    }
}

// Words of these kinds give an empty optional, not an error, so a caller has to test the result
// before using it.
TEST(ValueToFrozen, WordsWithoutAFrozenFormGiveNone) {
    EXPECT_FALSE(value_to_frozen(Value::symbol(3)));
    EXPECT_FALSE(value_to_frozen(Value::struct_slot(0)));
    EXPECT_FALSE(value_to_frozen(Value::function(2)));
    // 2**50 is beyond the immediate range, which ends at 2**46 - 1, so this word refers to a
    // counted big integer and needs an owner.
    OwnedWord big{morvel::values::value_from_i64(int64_t{1} << 50)};
    ASSERT_TRUE(big.word.is_bigint());
    EXPECT_FALSE(value_to_frozen(big.word));
    OwnedWord complex{morvel::values::complex_new(1.0, 2.0)};
    EXPECT_FALSE(value_to_frozen(complex.word));
    // Tags 9 to 15 belong to no value.
    EXPECT_FALSE(value_to_frozen(Value::from_bits(layout::kBoxedMask | (uint64_t{12} << layout::kTagShift))));
}

TEST(ValueToFrozen, PythonObjectWordsConvertThroughPython) {
    // The format builds [4, "x", (0.5,)]. The inner parentheses make a one-item tuple, which has
    // to come back as a tuple and not as a list.
    OwnedWord list = python_word(Py_BuildValue("[is(d)]", 4, "x", 0.5));
    auto frozen = value_to_frozen(list.word);
    ASSERT_TRUE(frozen && frozen->is(FrozenTag::List));
    ASSERT_EQ(frozen->items().size(), 3u);
    EXPECT_EQ(frozen->items()[0].as_int(), 4);
    EXPECT_EQ(frozen->items()[1].text(), "x");
    ASSERT_TRUE(frozen->items()[2].is(FrozenTag::Tuple));
    EXPECT_EQ(frozen->items()[2].items()[0].as_float(), 0.5);
}

TEST(ValueToFrozen, RefusedPythonObjectsGiveNoneAndLeaveNoException) {
    // Every entry is a new reference. The N format hands it to the list without adding a count,
    // and python_word then gives up the list, so nothing needs releasing here. The last entry is
    // larger than a signed 64-bit integer.
    PyObject* refused[] = {PyComplex_FromDoubles(1, 2), PyByteArray_FromStringAndSize("ab", 2),
                           Py_BuildValue("[iN]", 1, PyComplex_FromDoubles(0, 1)),
                           PyLong_FromString("99999999999999999999", nullptr, 10)};
    for (PyObject* object : refused) {
        ASSERT_NE(object, nullptr);
        // Big Python ints become big-integer words; wrap every object in a list so each one
        // stays a Python-object word.
        OwnedWord word = python_word(Py_BuildValue("[N]", object));
        EXPECT_FALSE(value_to_frozen(word.word));
        // The conversion raises inside Python but reports only an empty optional, so it has to
        // clear the exception or an unrelated later call would appear to fail.
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
}

// The test never created an object for this handle. The lookup has to notice that and give none
// instead of following the handle.
TEST(ValueToFrozen, DeadHandleGivesNone) {
    EXPECT_FALSE(value_to_frozen(Value::py_handle(0xFFFFFFF0u)));
}

// These words are plain bits with no count behind them, so they can be compared directly and need
// no OwnedWord.
TEST(FrozenToValue, ImmediateNodesBecomeImmediateWords) {
    EXPECT_EQ(frozen_to_value(FrozenValue::make_int(-5)).value(), Value::small_int(-5));
    EXPECT_EQ(frozen_to_value(FrozenValue::make_int(layout::kIntMax)).value(), Value::small_int(layout::kIntMax));
    EXPECT_EQ(frozen_to_value(FrozenValue::make_bool(true)).value(), Value::boolean(true));
    EXPECT_EQ(frozen_to_value(FrozenValue::none()).value(), Value::nil());
}

TEST(FrozenToValue, IntsBeyondTheWordBecomeBigIntegers) {
    // The first two values are one step outside the immediate range on either side; the other two
    // are the ends of what a frozen int can hold.
    const int64_t cases[] = {layout::kIntMax + 1, layout::kIntMin - 1, INT64_MAX, INT64_MIN};
    for (int64_t n : cases) {
        auto word = frozen_to_value(FrozenValue::make_int(n));
        ASSERT_TRUE(word.ok());
        OwnedWord owned{word.value()};
        ASSERT_TRUE(owned.word.is_bigint()) << n;
        auto back = morvel::vm::value_to_python(owned.word);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(PyLong_AsLongLong(back.value().get()), n);
    }
}

// A frozen float may carry any bits, but a word with all exponent bits and bit 51 set reads as a
// tagged value. 0x7FFC000000000123 would be taken for one, so it is replaced, while
// 0x7FF0000000000002 has bit 51 clear and passes unchanged. The sign does not matter, hence the
// negative quiet NaN is replaced too.
TEST(FrozenToValue, FloatsThatLookTaggedBecomeTheCanonicalNaN) {
    struct Case {
        uint64_t in;
        uint64_t out;
    };
    const Case cases[] = {
        {0x7FF8000000000000, layout::kCanonicalNaN},  // quiet NaN
        {0xFFF8000000000000, layout::kCanonicalNaN},  // negative quiet NaN
        {0x7FFC000000000123, layout::kCanonicalNaN},  // a tagged-looking pattern
        {0x7FF0000000000002, 0x7FF0000000000002},     // signalling NaN: bit 51 clear, kept
        {0x7FF0000000000000, 0x7FF0000000000000},     // infinity
        {bits_of(-0.0), bits_of(-0.0)},
        {bits_of(2.75), bits_of(2.75)},
    };
    for (const Case& c : cases) {
        auto word = frozen_to_value(FrozenValue::make_float(std::bit_cast<double>(c.in)));
        ASSERT_TRUE(word.ok());
        EXPECT_EQ(word.value().bits, c.out) << std::hex << c.in;
        EXPECT_TRUE(word.value().is_double());
    }
}

TEST(FrozenToValue, ContainerNodesBecomePythonObjectWords) {
    std::vector<morvel::ir::FrozenEntry> entries;
    entries.push_back({FrozenValue::make_string("k"), FrozenValue::make_bytes("\x01\x02")});
    auto word = frozen_to_value(FrozenValue::make_dict(std::move(entries)));
    ASSERT_TRUE(word.ok());
    OwnedWord owned{word.value()};
    ASSERT_TRUE(owned.word.is_py_object());
    auto object = morvel::vm::value_to_python(owned.word);
    ASSERT_TRUE(object.ok());
    ASSERT_TRUE(PyDict_CheckExact(object.value().get()));
    // The pointer is borrowed from the dict, so object has to stay alive while value is read.
    PyObject* value = PyDict_GetItemString(object.value().get(), "k");
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(PyBytes_CheckExact(value));
    EXPECT_EQ(std::string(PyBytes_AS_STRING(value), 2), "\x01\x02");
}

TEST(FrozenToValue, AnUnhashableKeyIsAnErrorNotNil) {
    std::vector<morvel::ir::FrozenEntry> entries;
    // A frozen dict is a plain list of entries, so it can hold a list as a key. Only building the
    // Python dict hashes the key, and that is where the failure arises.
    entries.push_back({FrozenValue::make_list({}), FrozenValue::make_int(1)});
    auto word = frozen_to_value(FrozenValue::make_dict(std::move(entries)));
    ASSERT_FALSE(word.ok());
    EXPECT_EQ(word.error().kind(), morvel::vm::VMErrorKind::TypeError);
    EXPECT_NE(word.error().message().find("unhashable"), std::string::npos) << word.error().message();
    // The Python exception has been turned into the returned error and must not stay pending as
    // well.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(FrozenWords, RoundTripThroughBothConversions) {
    std::vector<FrozenValue> items;
    // Inside a list this stays an ordinary Python int and converts back. On its own it would
    // become a big-integer word, which has no frozen form, and the round trip would fail.
    items.push_back(FrozenValue::make_int(INT64_MIN));
    items.push_back(FrozenValue::make_string("\xC3\xA9t\xC3\xA9"));
    std::vector<FrozenValue> inner;
    // An empty tuple is hashable, so it can be a member of the Python set that the conversion
    // builds.
    inner.push_back(FrozenValue::make_tuple({}));
    items.push_back(FrozenValue::make_set(std::move(inner)));
    FrozenValue original = FrozenValue::make_list(std::move(items));
    auto word = frozen_to_value(original);
    ASSERT_TRUE(word.ok());
    OwnedWord owned{word.value()};
    auto back = value_to_frozen(owned.word);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(morvel::ir::frozen_identical(*back, original)) << morvel::ir::frozen_debug_text(*back);
}

}  // namespace
