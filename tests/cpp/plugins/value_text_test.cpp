// The text the io plugin prints for each kind of value word.
#include <cmath>
#include <limits>

#include "abi/boxed.h"
#include "abi/collections.h"
#include "plugin_test_support.h"
#include "plugins/io/value_text.h"

namespace {

using namespace morvel::abi;
using morvel::plugins::io::element_text;
using morvel::plugins::io::float_text;
using morvel::plugins::io::value_text;
using plugin_test::Words;

// Whole numbers carry ".0" at 123456789012345 but not at 1e16 and above in this table. No case
// uses an exponent, so 1e-7 is written out in full, and negative zero keeps its sign.
TEST(FloatText, WholeNumbersShortestDigitsAndSpecials) {
    const std::pair<double, const char*> cases[] = {
        {2.0, "2.0"},
        {2.5, "2.5"},
        {-0.0, "-0.0"},
        {3.0, "3.0"},
        {123456789012345.0, "123456789012345.0"},
        {1e16, "10000000000000000"},
        {1e20, "100000000000000000000"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {-2.75, "-2.75"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(float_text(x), text) << x;
}

TEST(ValueText, SmallWords) {
    const std::pair<Value, const char*> cases[] = {
        {vm_small_int(-5), "-5"},
        {vm_small_int(70368744177663), "70368744177663"},
        {vm_bool(true), "True"},
        {vm_bool(false), "False"},
        {vm_none(), "None"},
        {vm_float(2.0), "2.0"},
        {vm_struct_word(7), "<struct #7>"},
        {vm_function(4294967295u), "<function #4294967295>"},
        {vm_type_word(3), "<type #3>"},
        // An enum symbol is shown by its raw word, never by a name.
        {vm_enum_symbol(2), "?\?\?(0x7ff9800000000002)"},
        {small_word(Tag::Unused, 1), "?\?\?(0x7ffa000000000001)"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(value_text(v), text) << text;
}

TEST(ValueText, HeapWordsAndCollections) {
    Words w;
    // Not given to the holder: the list built next takes this word over, and keeping it as well
    // would drop it twice. The strings made inline below are passed on in the same way.
    const Value inner = vm_list_from(std::vector<Value>{vm_float(2.0)});
    const Value list = w.keep(vm_list_from(std::vector<Value>{vm_small_int(1), vm_str_from_text("a"), vm_none(), inner}));
    const Value one = w.keep(vm_tuple_from(std::vector<Value>{vm_small_int(1)}));
    const Value two = w.keep(vm_tuple_from(std::vector<Value>{vm_small_int(1), vm_str_from_text("b")}));
    const Value empty_tuple = w.keep(vm_tuple_from(std::vector<Value>{}));
    const Value empty_list = w.keep(vm_list_from(std::vector<Value>{}));
    // An empty set needs a text of its own, because "{}" already stands for the empty dict.
    const Value empty_set = w.keep(vm_set_new());
    const Value empty_dict = w.keep(vm_dict_new());
    const Value dict = w.keep(vm_dict_new());
    ASSERT_TRUE(vm_dict_set(dict, w.str("a"), vm_small_int(1)).ok());
    ASSERT_TRUE(vm_dict_set(dict, vm_small_int(2), vm_str_from_text("x")).ok());
    const Value set = w.keep(vm_set_new());
    ASSERT_TRUE(vm_set_add(set, vm_small_int(3)).ok());
    ASSERT_TRUE(vm_set_add(set, w.str("q")).ok());
    // In bytes, the quote 0x27 and the backslash 0x5C print as themselves, while 0x00, 0x7F and
    // 0xFF become \x escapes. The two backslashes before x7f in the expected text are therefore
    // the byte 0x5C followed by the start of the next escape.
    const uint8_t raw[] = {0x00, 0x41, 0x27, 0x5C, 0x7F, 0xFF};
    const Value bytes = w.keep(vm_bytes_from(raw));
    mpz_t big;
    mpz_init_set_str(big, "-123456789012345678901234567890", 10);
    const Value big_word = w.keep(vm_bigint_from_mpz(big));
    // The number is cleared before any text is made, so the word must hold its own copy of the
    // digits.
    mpz_clear(big);
    // Inside a collection, a string's quotes and backslashes are escaped, but a newline is printed
    // raw.
    const Value quoted = w.keep(vm_list_from(std::vector<Value>{vm_str_from_text("it's"), vm_str_from_text("a\\b\nc")}));
    const std::pair<Value, const char*> cases[] = {
        {list, "[1, 'a', None, [2.0]]"},
        {one, "(1,)"},
        {two, "(1, 'b')"},
        {empty_tuple, "()"},
        {empty_list, "[]"},
        {empty_set, "set()"},
        {empty_dict, "{}"},
        {dict, "{'a': 1, 2: 'x'}"},
        {set, "{3, 'q'}"},
        {bytes, "b'\\x00A'\\\\x7f\\xff'"},
        {big_word, "-123456789012345678901234567890"},
        {quoted, "['it\\'s', 'a\\\\b\nc']"},
        {w.str("plain 'text'"), "plain 'text'"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(value_text(v), text) << text;
    // The same kind of string prints bare through value_text and quoted through element_text,
    // which gives the form used inside collections.
    EXPECT_EQ(element_text(w.str("it's")), "'it\\'s'");
    EXPECT_EQ(element_text(vm_small_int(4)), "4");
}

TEST(ValueText, BoxedObjects) {
    Words w;
    // A real part of positive zero is left out, giving "1.0j", but negative zero is kept, giving
    // "(-0.0+1.0j)", so the sign has to be tested and not just equality with zero. A negative
    // imaginary part brings its own minus; otherwise a plus is inserted, also before nan.
    const std::pair<Value, const char*> cases[] = {
        {w.keep(vm_complex(0.0, 1.0)), "1.0j"},
        {w.keep(vm_complex(0.0, -1.0)), "-1.0j"},
        {w.keep(vm_complex(1.0, -2.0)), "(1.0-2.0j)"},
        {w.keep(vm_complex(-0.0, 1.0)), "(-0.0+1.0j)"},
        {w.keep(vm_complex(0.0, -0.0)), "-0.0j"},
        {w.keep(vm_complex(2.5, std::nan(""))), "(2.5+nanj)"},
        {w.keep(vm_module_new("maths", AttrTable{})), "<module 'maths'>"},
        {w.keep(vm_meta_new(AttrTable{})), "<META>"},
        {w.keep(vm_plugin_object_new(PluginObjectOps{}, 0xAB)), "<plugin object 0xab>"},
        {w.keep(vm_type_object_new()), "<extended>"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(value_text(v), text) << text;
}

TEST(ValueText, ACollectionHoldingItselfPrintsItsBracketsOnce) {
    Words w;
    const Value list = w.keep(vm_list_from(std::vector<Value>{vm_small_int(1)}));
    // The push takes over a reference, so the list needs a second one for its own slot besides the
    // one the holder will drop.
    vm_value_clone(list);
    ASSERT_TRUE(vm_list_push(list, list).ok());
    EXPECT_EQ(value_text(list), "[1, [...]]");
    // The cycle is broken by hand so that the holder's drop frees the list.
    ListPayload* payload = vm_list(list);
    // Shortening the length hides the self-reference without releasing it. The drop below gives
    // back the reference made by the clone, and the holder gives back the last one.
    payload->length = 1;
    vm_drop(list);

    Value nested = vm_small_int(0);
    // Each new list takes over the one before it, so only the outermost is given to the holder and
    // dropping it releases the whole chain.
    for (int i = 0; i < 1000; ++i) nested = vm_list_from(std::vector<Value>{nested});
    w.keep(nested);
    const std::string text = value_text(nested);
    EXPECT_TRUE(text.starts_with("[[[[")) << text.substr(0, 10);
    // There is no cycle here, so the marker shows that printing also stops at a depth limit. The
    // test does not fix that depth, only that 1000 levels exceed it.
    EXPECT_NE(text.find("[...]"), std::string::npos);
}

}  // namespace
