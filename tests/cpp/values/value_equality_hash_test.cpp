// Equality decided without Python, and content hashes of words.
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"
#include "values/value_equality.h"
#include "values/value_hash.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace morvel::values;

// Words that own heap blocks are collected while a test runs and dropped when its fixture is
// destroyed, so the tests can build them inside expressions without releasing them by hand.
class Words : public ::testing::Test {
protected:
    ~Words() override {
        for (Value v : owned_) EXPECT_TRUE(value_drop(v).ok());
    }
    // The word comes back unchanged and no count is added: the fixture takes over the caller's
    // count. Passing the same word twice would drop it twice.
    Value keep(Value v) {
        owned_.push_back(v);
        return v;
    }
    Value big(const char* decimal) { return keep(integer_from_text(decimal, 10).value()); }

private:
    std::vector<Value> owned_;
};

TEST_F(Words, NumericEqualityTable) {
    using E = NumericEquality;
    const Value nan = Value::from_double(std::nan(""));
    // The same value is built twice so that the two words point at different blocks, and equality
    // has to come from the digits and not from the pointer.
    const Value big_a = big("1152921504606846976");  // 2^60
    const Value big_b = big("1152921504606846976");
    const Value big_c = big("1152921504606846977");
    const Value c12 = keep(complex_new(1.0, 2.0));
    const Value c12b = keep(complex_new(1.0, 2.0));
    const Value c10 = keep(complex_new(1.0, 0.0));
    // Two blocks with equal parts, one of them NaN, separate comparison by part from comparison by
    // word: different blocks are unequal, yet one block equals itself. A plain NaN double is
    // unequal even to its own word.
    const Value cnan = keep(complex_new(1.0, std::nan("")));
    const Value cnan2 = keep(complex_new(1.0, std::nan("")));
    // Undecided is an answer of its own and must not be read as unequal. 1 == True holds in Python
    // but is left undecided here, as is 2^60 against the float of exactly that value.
    const struct {
        const char* name;
        Value a, b;
        E expected;
    } cases[] = {
        {"1 == 1.0", Value::small_int(1), Value::from_double(1.0), E::Equal},
        {"1.0 == 1", Value::from_double(1.0), Value::small_int(1), E::Equal},
        {"1 == 2", Value::small_int(1), Value::small_int(2), E::NotEqual},
        {"1 == True", Value::small_int(1), Value::boolean(true), E::Undecided},
        {"True == 1.0", Value::boolean(true), Value::from_double(1.0), E::Undecided},
        {"True == True", Value::boolean(true), Value::boolean(true), E::Equal},
        {"True == False", Value::boolean(true), Value::boolean(false), E::NotEqual},
        {"nil == nil", Value::nil(), Value::nil(), E::Equal},
        {"nil == 0", Value::nil(), Value::small_int(0), E::NotEqual},
        {"0 == nil", Value::small_int(0), Value::nil(), E::NotEqual},
        {"NaN == NaN (same word)", nan, nan, E::NotEqual},
        {"0.0 == -0.0", Value::from_double(0.0), Value::from_double(-0.0), E::Equal},
        {"big == same big", big_a, big_a, E::Equal},
        {"2^60 == 2^60 separately made", big_a, big_b, E::Equal},
        {"2^60 == 2^60 + 1", big_a, big_c, E::NotEqual},
        {"big == int", big_a, Value::small_int(5), E::NotEqual},
        {"big == float", big_a, Value::from_double(1152921504606846976.0), E::Undecided},
        {"complex == same parts", c12, c12b, E::Equal},
        {"complex == 1", c10, Value::small_int(1), E::Equal},
        {"1.0 == complex", Value::from_double(1.0), c10, E::Equal},
        {"complex with NaN, two blocks", cnan, cnan2, E::NotEqual},
        {"complex with NaN, one block", cnan, cnan, E::Equal},  // a tagged word decides
        {"complex == nil", c12, Value::nil(), E::NotEqual},
        {"complex == symbol", c12, Value::symbol(1), E::Undecided},
        {"symbol == same symbol", Value::symbol(2), Value::symbol(2), E::Equal},
        {"symbol == other symbol", Value::symbol(2), Value::symbol(3), E::Undecided},
        {"same struct word", Value::struct_slot(1), Value::struct_slot(1), E::Equal},
        {"same pyobj word", Value::py_handle(1), Value::py_handle(1), E::Undecided},
        {"int == symbol", Value::small_int(1), Value::symbol(1), E::Undecided},
    };
    for (const auto& c : cases) EXPECT_EQ(values_equal_numeric(c.a, c.b), c.expected) << c.name;
}

TEST_F(Words, ContentHashFollowsContentNotAddresses) {
    // Two blocks of one value hash alike; a small int and a block of the same value too.
    EXPECT_EQ(value_content_hash(big("1152921504606846976")), value_content_hash(big("1152921504606846976")));
    // The second word puts 5 in a block although it would fit inline. Both forms stand for one
    // integer, so the hash may not depend on which form a word has.
    EXPECT_EQ(value_content_hash(Value::small_int(5)), value_content_hash(keep(bigint_block_from_i64(5))));
    EXPECT_EQ(value_content_hash(keep(complex_new(1, 2))), value_content_hash(keep(complex_new(1, 2))));

    // Words that compare equal can still hash apart: 0.0 and -0.0, or 1, 1.0 and the complex 1+0j,
    // are equal in the table above but must differ here. This hash therefore cannot serve as the
    // key hash for numeric equality.
    const std::vector<Value> distinct = {
        Value::small_int(1), Value::small_int(-1), Value::from_double(1.0), Value::boolean(true),
        Value::nil(), Value::from_double(0.0), Value::from_double(-0.0), Value::small_int(0),
        big("1152921504606846976"), big("-1152921504606846976"), keep(complex_new(1, 0)),
        Value::function(1), Value::canary(), Value::symbol(1)};
    // Starting j at i + 1 compares each of the 91 pairs among the 14 words once and no word with
    // itself.
    for (std::size_t i = 0; i < distinct.size(); ++i)
        for (std::size_t j = i + 1; j < distinct.size(); ++j)
            EXPECT_NE(value_content_hash(distinct[i]), value_content_hash(distinct[j])) << i << " " << j;

    // Words that name a Python object or a struct slot get an empty result instead of a hash of
    // the handle number, so callers have to check for it.
    EXPECT_FALSE(value_content_hash(Value::py_handle(0)).has_value());
    EXPECT_FALSE(value_content_hash(Value::struct_slot(0)).has_value());
}

TEST_F(Words, SymbolsHashByTheirTextWhenATableIsCurrent) {
    SymbolTable first;
    // The extra text shifts the numbering, so "Color.Red" is 1 in this table and 0 in the second.
    // A hash of the number alone would tell the two apart.
    first.intern("padding");
    uint32_t in_first = first.intern("Color.Red");
    SymbolTable second;
    uint32_t in_second = second.intern("Color.Red");
    ASSERT_NE(in_first, in_second);
    VmThreadContext context;
    context.symbols = &first;
    // The lambda is called on the spot, which limits the scope to this one hash. The context can
    // then be pointed at the second table before it is installed again.
    auto hash_first = [&] {
        VmContextScope scope(context);
        return value_content_hash(Value::symbol(in_first));
    }();
    context.symbols = &second;
    auto hash_second = [&] {
        VmContextScope scope(context);
        return value_content_hash(Value::symbol(in_second));
    }();
    EXPECT_EQ(hash_first, hash_second);
}

TEST(Fnv1a, PublishedVectors) {
    // A length of 0 consumes no bytes and returns the running hash as it was passed in, here the
    // offset basis. Appending nothing is therefore harmless when a hash is built up in pieces.
    EXPECT_EQ(fnv1a_append(kFnv1aOffsetBasis, "", 0), 0xcbf29ce484222325u);
    EXPECT_EQ(fnv1a_append(kFnv1aOffsetBasis, "a", 1), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(fnv1a_append(kFnv1aOffsetBasis, "foobar", 6), 0x85944171f73967e8u);
}

}  // namespace
