/*
 * Checks vm_value_eq with a table of word pairs, each compared in both directions, and with lists
 * that contain themselves. This equality is stricter than the matching of dict keys: 1, 1.0 and
 * true are three different values here. Strs, bytes, tuples, lists, big integers and complex
 * numbers compare by content, while dicts, sets, modules and plugin objects equal only themselves.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "abi/value_ops.h"
#include "plugin_value_testing.h"

namespace equality_test {

using namespace morvel::abi;
using plugin_value_testing::FakePlugin;
using plugin_value_testing::Held;

// The tuple takes over the references of its items, so a str or list made inside the braces needs
// no holder of its own; dropping the tuple releases it.
Value tuple_of(std::initializer_list<Value> items) {
    return vm_tuple_from(std::span<const Value>(items.begin(), items.size()));
}
Value list_of(std::initializer_list<Value> items) {
    return vm_list_from(std::span<const Value>(items.begin(), items.size()));
}

// A big-integer block even for a number that would fit an int word.
Value bigint_of(long n) {
    mpz_t number;
    mpz_init_set_si(number, n);
    Value v = vm_bigint_from_mpz(number);
    mpz_clear(number);
    return v;
}

// Has no destructor that drops a or b, so a heap word in a row must also be registered with own.
struct EqualityCase {
    const char* label;
    Value a, b;  // owned by the case table's holder
    bool equal;
};

TEST(PluginValueEquality, FollowsTheKindRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Holds pointers, so growth of the vector moves no Held and each word is dropped once, by the
    // deletes at the end of the test.
    std::vector<Held*> keep;
    auto own = [&](Value v) {
        keep.push_back(new Held(v));
        return v;
    };
    // The same word has to stand in both columns to show equality by identity; two separately made
    // empty dicts are expected to be unequal.
    Value shared_dict = own(vm_dict_new());
    Value shared_object = own(FakePlugin::object(1));
    // One word used twice has the same bits and counts as equal although it is a NaN, while the
    // row after it pairs two NaN words whose low bits differ and expects false. A complex number
    // with a NaN part in two separate blocks is unequal as well.
    Value stored_nan = vm_float(nan);
    const EqualityCase cases[] = {
        {"int and double", vm_small_int(1), vm_float(1.0), false},
        {"0.0 and -0.0", vm_float(0.0), vm_float(-0.0), true},
        {"a NaN word with itself", stored_nan, stored_nan, true},
        {"two NaN patterns", Value{0x7FF0000000000001ull}, Value{0x7FF0000000000002ull}, false},
        {"equal ints", vm_small_int(7), vm_small_int(7), true},
        {"int and bool", vm_small_int(1), vm_bool(true), false},
        {"int and a big integer of the same number", vm_small_int(5), own(bigint_of(5)), false},
        {"equal big integers", own(vm_int_from_i64(1ll << 60)), own(vm_int_from_i64(1ll << 60)), true},
        {"different big integers", own(vm_int_from_i64(1ll << 60)), own(vm_int_from_i64(-(1ll << 60))), false},
        {"equal strs", own(vm_str_from_text("abc")), own(vm_str_from_text("abc")), true},
        {"strs of different length", own(vm_str_from_text("ab")), own(vm_str_from_text("abc")), false},
        {"empty strs", own(vm_str_from_text("")), own(vm_str_from_text("")), true},
        {"str and bytes", own(vm_str_from_text("a")), own(vm_bytes_from(std::vector<uint8_t>{'a'})), false},
        {"equal bytes", own(vm_bytes_from(std::vector<uint8_t>{0, 1})),
         own(vm_bytes_from(std::vector<uint8_t>{0, 1})), true},
        {"equal tuples", own(tuple_of({vm_small_int(1), vm_str_from_text("a")})),
         own(tuple_of({vm_small_int(1), vm_str_from_text("a")})), true},
        {"tuples differing late", own(tuple_of({vm_small_int(1), vm_str_from_text("a")})),
         own(tuple_of({vm_small_int(1), vm_str_from_text("b")})), false},
        {"tuples of different length", own(tuple_of({vm_small_int(1)})), own(tuple_of({})), false},
        {"list and tuple", own(list_of({vm_small_int(1)})), own(tuple_of({vm_small_int(1)})), false},
        {"equal nested lists", own(list_of({vm_small_int(1), list_of({vm_float(2.0)})})),
         own(list_of({vm_small_int(1), list_of({vm_float(2.0)})})), true},
        {"lists differing inside", own(list_of({list_of({vm_float(2.0)})})),
         own(list_of({list_of({vm_float(3.0)})})), false},
        {"equal complex numbers", own(vm_complex(1, 2)), own(vm_complex(1, 2)), true},
        {"complex with NaN parts", own(vm_complex(1, nan)), own(vm_complex(1, nan)), false},
        {"complex zeros of both signs", own(vm_complex(0.0, 1)), own(vm_complex(-0.0, 1)), true},
        {"equal-looking dicts", own(vm_dict_new()), own(vm_dict_new()), false},
        {"a dict with itself", shared_dict, shared_dict, true},
        {"equal-looking sets", own(vm_set_new()), own(vm_set_new()), false},
        {"plugin object with itself", shared_object, shared_object, true},
        {"plugin objects with one handle", own(FakePlugin::object(9)), own(FakePlugin::object(9)), false},
        {"modules", own(vm_module_new("m", AttrTable())), own(vm_module_new("m", AttrTable())), false},
        {"equal enum symbols", vm_enum_symbol(3), vm_enum_symbol(3), true},
        {"different functions", vm_function(1), vm_function(2), false},
        {"struct words", vm_struct_word(1), vm_struct_word(1), true},
        {"None", vm_none(), vm_none(), true},
    };
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(vm_value_eq(c.a, c.b), c.equal);
        // The swapped call catches a rule that looks only at the kind of its first operand.
        EXPECT_EQ(vm_value_eq(c.b, c.a), c.equal);
    }
    // Must come after the loop, since the table holds bare words whose blocks live only as long as
    // these holders.
    for (Held* held : keep) delete held;
}

TEST(PluginValueEquality, SelfContainingListsDoNotRecurseForever) {
    Held a(vm_list_from({}));
    Held b(vm_list_from({}));
    // Each push below gives one reference to the list itself, so without the clones the Held would
    // share its only reference with the cycle.
    vm_value_clone(a.get());
    vm_value_clone(b.get());
    ASSERT_TRUE(vm_list_push(a.get(), a.get()).ok());
    ASSERT_TRUE(vm_list_push(b.get(), b.get()).ok());
    // Equal because both operands are the same word, which needs no descent into the items.
    EXPECT_TRUE(vm_value_eq(a.get(), a.get()));
    EXPECT_FALSE(vm_value_eq(a.get(), b.get()));  // undecidable by depth: reported unequal
    // Break the cycles so the lists can be freed.
    vm_list(a.get())->length = 0;
    // With length 0 the list no longer counts its item, so freeing it will not release the
    // reference to itself. The vm_drop calls give that reference back by hand, and the Held then
    // gives up the last one.
    vm_list(b.get())->length = 0;
    vm_drop(a.get());
    vm_drop(b.get());
}

}  // namespace equality_test
