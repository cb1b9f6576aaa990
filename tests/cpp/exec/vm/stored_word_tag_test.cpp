// The call groups test a lone argument's tag in the copy they just stored where the callee's
// locals start (stored_may_be_counted): it must answer what the portable read of the word
// answers (may_be_counted) for every kind of word, at any place in the array, and never miss a
// word that owns a count.
#include "exec/vm/frame.h"

#include "values/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vm_test {
namespace {

using morvel::values::Tag;
using morvel::values::Value;

Value tagged(Tag tag, uint64_t payload) {
    return Value::from_bits(morvel::values::layout::tag_bits(tag) | payload);
}

std::vector<Value> words_of_every_kind() {
    std::vector<Value> words = {
        Value::small_int(0),
        Value::small_int(-1),
        Value::small_int(morvel::nan_boxing::kSmallIntMin),
        Value::small_int(morvel::nan_boxing::kSmallIntMax),
        Value::nil(),
        Value::boolean(false),
        Value::boolean(true),
        Value::unbound(),
        Value::canary(),
        Value::from_double(0.0),
        Value::from_double(-0.0),
        Value::from_double(1.5),
        Value::from_double(-2.75e300),
        Value::from_double(std::numeric_limits<double>::infinity()),
        Value::from_double(-std::numeric_limits<double>::infinity()),
        Value::from_double(std::numeric_limits<double>::quiet_NaN()),
        Value::from_double(std::numeric_limits<double>::denorm_min()),
        Value::symbol(7),
        Value::py_handle(3),
        Value::struct_slot(11),
        Value::function(5, 2),
        Value::function(0xFFFFFFFFu, 0x7FFF),
    };
    // Every tag with the payload's lowest and highest bits, and with bit 63 set, which takes no
    // part in the box.
    for (uint8_t tag = 0; tag <= morvel::nan_boxing::kTagFieldMask; ++tag) {
        for (uint64_t payload : {uint64_t{0}, uint64_t{1}, morvel::nan_boxing::kPayloadMask}) {
            const Value word = tagged(static_cast<Tag>(tag), payload);
            words.push_back(word);
            words.push_back(Value::from_bits(word.bits | (uint64_t{1} << 63)));
        }
    }
    return words;
}

TEST(StoredWordTagTest, the_stored_copys_test_agrees_with_the_words_own_at_every_place) {
    const std::vector<Value> words = words_of_every_kind();
    int counted = 0;
    int uncounted = 0;
    std::vector<Value> locals(9, Value::unbound());
    for (const Value word : words) {
        for (Value& slot : locals) {
            // A different word stored first: the test must read the last store.
            slot = word.bits == Value::nil().bits ? Value::small_int(1) : Value::nil();
            slot = word;
            EXPECT_EQ(morvel::vm::stored_may_be_counted(&slot), morvel::vm::may_be_counted(&word))
                << "word " << std::hex << word.bits;
            if (word.is_counted()) {
                EXPECT_TRUE(morvel::vm::stored_may_be_counted(&slot)) << "counted word " << std::hex << word.bits;
            }
        }
        (word.is_counted() ? counted : uncounted) += 1;
    }
    // The table reaches both answers.
    EXPECT_GT(counted, 0);
    EXPECT_GT(uncounted, 0);
}

TEST(StoredWordTagTest, ints_nil_and_bools_pass_without_the_count_test) {
    // The words a call's argument most often holds take the group's straight road.
    for (const Value word : {Value::small_int(0), Value::small_int(-5), Value::nil(), Value::boolean(true)}) {
        Value slot = word;
        EXPECT_FALSE(morvel::vm::stored_may_be_counted(&slot)) << std::hex << word.bits;
    }
    for (const Value word : {Value::py_handle(1), Value::struct_slot(1), Value::function(1)}) {
        Value slot = word;
        EXPECT_TRUE(morvel::vm::stored_may_be_counted(&slot)) << std::hex << word.bits;
    }
}

}  // namespace
}  // namespace vm_test
