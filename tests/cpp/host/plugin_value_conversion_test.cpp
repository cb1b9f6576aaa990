// Plugin words crossing into engine words and Python objects and back: the kinds that convert,
// the ones refused with their texts, the small-int boundary, NaN canonicalisation, function
// indexes, plugin objects as NativePluginObject, patterns, and that every count taken along the
// way is given back.
#include "host/plugin_value_conversion.h"
#include "host/py_native_plugin_object.h"

#include "abi/plugin_value_testing.h"
#include "abi/plugin_values.h"
#include "bytecode/nested_code.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace plugin_value_conversion_test {

using morvel::py::Ref;
using plugin_value_testing::FakePlugin;
using plugin_value_testing::Held;
using PluginValue = morvel::abi::Value;
using morvel::abi::Tag;

// Sends words through three conversions, plugin word to Python object, plugin word to engine word
// and Python object to plugin word, and then through the error and pattern conversions built on
// them. Ownership differs by direction: going to Python consumes the word given, going to the
// engine only reads it, so the tests clone, hold or drop words to match. All suites but the one
// for plugin errors are aliases of one fixture that compares engine-side counts around each test,
// and expected results are written as Python expressions and compared by type as well as value.
Ref eval(const std::string& expression) {
    Ref scope = Ref::steal(PyDict_New());
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    Ref object = Ref::steal(PyRun_String(expression.c_str(), Py_eval_input, scope.get(), scope.get()));
    if (!object) PyErr_Print();
    EXPECT_TRUE(object) << expression;
    return object;
}

// Same types all the way down and equal values (NaN equal to NaN).
bool same(PyObject* a, PyObject* b) {
    // Kept for the whole run (never released: the interpreter outlives every test).
    static PyObject* const function = [] {
        // This dict becomes the function's globals, so it stays alive with the function and lets
        // same find itself when it recurses.
        Ref scope = Ref::steal(PyDict_New());
        PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
        // Plain == would accept True for 1 and dicts with their keys in another order. Types are
        // therefore compared at every level, dict keys as ordered lists, and a NaN, the one float
        // unequal to itself, matches another NaN.
        Ref done = Ref::steal(PyRun_String(
            "def same(a, b):\n"
            "    if type(a) is not type(b): return False\n"
            "    if isinstance(a, (list, tuple)):\n"
            "        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))\n"
            "    if isinstance(a, dict):\n"
            "        return list(a) == list(b) and all(same(x, y) for x, y in zip(a, b))"
            " and all(same(a[k], b[k]) for k in a)\n"
            "    if isinstance(a, float) and a != a: return b != b\n"
            "    return a == b\n",
            Py_file_input, scope.get(), scope.get()));
        // The dict lends the function; borrow adds a reference and release hands it to the static
        // pointer, which keeps it for good.
        return Ref::borrow(PyDict_GetItemString(scope.get(), "same")).release();
    }();
    Ref answer = Ref::steal(PyObject_CallFunctionObjArgs(function, a, b, nullptr));
    // A call that raised counts as not equal, and its exception stays pending for the fixture to
    // report.
    return answer && answer.get() == Py_True;
}

// Serves failure messages, so a failing repr gives a fixed text instead of a null pointer to read
// from.
std::string python_text(PyObject* object) {
    Ref text = Ref::steal(PyObject_Repr(object));
    return text ? PyUnicode_AsUTF8(text.get()) : "<repr failed>";
}

// The raised exception's type name and str(), consumed.
std::string raised_text() {
    // Takes the exception and clears the indicator, so a refusal that has been checked does not
    // trip the fixture's tear-down.
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (!raised) return "<nothing raised>";
    Ref message = Ref::steal(PyObject_Str(raised.get()));
    // The type name of a built-in exception has no module prefix, which is why the expected texts
    // start with plain "TypeError: ".
    return std::string(Py_TYPE(raised.get())->tp_name) + ": " + PyUnicode_AsUTF8(message.get());
}

// Plugin word makers; each returns a word of count 1 owned by the caller.
PluginValue str_word(const char* text) { return morvel::abi::vm_str_from_text(text); }
// The GMP number is cleared before the word is returned, so the word has to hold its own copy of
// the digits.
PluginValue big_word(const char* decimal) {
    mpz_t number;
    mpz_init_set_str(number, decimal, 10);
    PluginValue word = morvel::abi::vm_bigint_from_mpz(number);
    mpz_clear(number);
    return word;
}
// The list takes over one count from each item, so the caller must not drop the items afterwards;
// an item needed later has to be cloned first.
PluginValue list_word(std::initializer_list<PluginValue> items) {
    return morvel::abi::vm_list_from(std::vector<PluginValue>(items));
}
// Items are handed over as in list_word.
PluginValue tuple_word(std::initializer_list<PluginValue> items) {
    return morvel::abi::vm_tuple_from(std::vector<PluginValue>(items));
}
// Keys are only read by the dict; they are dropped here.
PluginValue dict_word(std::initializer_list<std::pair<PluginValue, PluginValue>> entries) {
    PluginValue dict = morvel::abi::vm_dict_new();
    for (const auto& [key, value] : entries) {
        // The value's count passes to the dict, so the key is the one part of the pair that is
        // dropped here.
        EXPECT_TRUE(morvel::abi::vm_dict_set(dict, key, value).ok());
        morvel::abi::vm_drop(key);
    }
    return dict;
}
// A set only reads the member it is given, as a dict does with a key, so each one is dropped once
// it has been added.
PluginValue set_word(std::initializer_list<PluginValue> members) {
    PluginValue set = morvel::abi::vm_set_new();
    for (PluginValue member : members) {
        EXPECT_TRUE(morvel::abi::vm_set_add(set, member).ok());
        morvel::abi::vm_drop(member);
    }
    return set;
}

// Counts that conversions take and must give back: ObjectTable slots and engine blocks. Plugin
// blocks are checked by the strong counts of shared words and by the leak checker.
class CountsBalanced : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake plugin's record of dropped objects and closed libraries is shared by all tests,
        // so it must be emptied before a test compares it with exact values.
        FakePlugin::reset();
        slots_ = morvel::values::object_table().live_slots();
        bigints_ = morvel::values::live_bigint_blocks();
        complexes_ = morvel::values::live_complex_blocks();
    }
    void TearDown() override {
        // A conversion that succeeds but leaves an exception behind fails here.
        EXPECT_EQ(PyErr_Occurred(), nullptr);
        PyErr_Clear();
        // Compared with the counts at the start rather than with zero, since other code in the
        // process may hold slots for its whole run.
        EXPECT_EQ(morvel::values::object_table().live_slots(), slots_) << "ObjectTable slots leaked";
        EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints_) << "big-integer blocks leaked";
        EXPECT_EQ(morvel::values::live_complex_blocks(), complexes_) << "complex blocks leaked";
    }

private:
    size_t slots_ = 0;
    size_t bigints_ = 0;
    size_t complexes_ = 0;
};

using PluginToPython = CountsBalanced;

// The word is made by a function rather than stored, because each word carries a count that the
// conversion consumes; it exists only once its row runs. The expected text is null in the table of
// refused kinds.
struct ToPythonCase {
    const char* name;
    std::function<PluginValue()> make;
    const char* expected;  // a Python expression
};

TEST_F(PluginToPython, EveryConvertibleKindGivesAnEqualPythonObject) {
    // The rows cover immediates, single blocks and nested containers. 2**46 - 1 is the largest
    // integer kept inside the word itself, so it has to come back from there and not from a
    // big-integer block.
    const ToPythonCase cases[] = {
        {"int", [] { return morvel::abi::vm_small_int(-42); }, "-42"},
        {"largest small int", [] { return morvel::abi::vm_small_int((int64_t{1} << 46) - 1); }, "2**46 - 1"},
        {"bool", [] { return morvel::abi::vm_bool(true); }, "True"},
        {"nil", [] { return morvel::abi::vm_none(); }, "None"},
        {"float", [] { return morvel::abi::vm_float(-0.25); }, "-0.25"},
        {"nan", [] { return morvel::abi::vm_float(__builtin_nan("")); }, "float('nan')"},
        {"big integer", [] { return big_word("-1267650600228229401496703205376"); }, "-2**100"},
        {"str", [] { return str_word("h\xc3\xa9llo"); }, "'h\\xe9llo'"},
        {"bytes", [] { return morvel::abi::vm_bytes_from(std::vector<uint8_t>{0, 255, 10}); }, "b'\\x00\\xff\\n'"},
        {"complex", [] { return morvel::abi::vm_complex(1.5, -2.0); }, "complex(1.5, -2.0)"},
        {"list of str, big integer and nested tuple",
         [] {
             // The inner words are built first and handed to the containers around them, so the
             // outer list is the only word left to consume.
             return list_word({str_word("a"), big_word("1208925819614629174706176"),
                               tuple_word({morvel::abi::vm_small_int(1),
                                           tuple_word({morvel::abi::vm_float(2.5), morvel::abi::vm_none()})})});
         },
         "['a', 2**80, (1, (2.5, None))]"},
        {"empty list", [] { return list_word({}); }, "[]"},
        {"tuple", [] { return tuple_word({str_word("x"), morvel::abi::vm_bool(false)}); }, "('x', False)"},
        {"dict in insertion order",
         [] {
             // The keys b, 7, a are in neither sorted nor grouped order, so an order other than
             // that of insertion fails in same.
             return dict_word({{str_word("b"), morvel::abi::vm_small_int(1)},
                               {morvel::abi::vm_small_int(7), list_word({morvel::abi::vm_bool(true)})},
                               {str_word("a"), dict_word({})}});
         },
         "{'b': 1, 7: [True], 'a': {}}"},
        {"set", [] { return set_word({morvel::abi::vm_small_int(3), str_word("s")}); }, "{3, 's'}"},
        {"tuple key", [] { return dict_word({{tuple_word({morvel::abi::vm_small_int(1), str_word("k")}), str_word("v")}}); },
         "{(1, 'k'): 'v'}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion consumes the word, so nothing is dropped afterwards, whether it succeeds
        // or fails.
        auto converted = morvel::hosts::morvel_vm_value_to_py(c.make());
        // The streamed text is evaluated only if the assertion fails, so raised_text clears
        // nothing on the passing path.
        ASSERT_TRUE(converted.ok()) << raised_text();
        Ref expected = eval(c.expected);
        EXPECT_TRUE(same(converted->get(), expected.get()))
            << python_text(converted->get()) << " vs " << python_text(expected.get());
    }
}

TEST_F(PluginToPython, KindsWithoutAPythonFormAreRefusedAndTheWordIsStillConsumed) {
    // The last two rows put the refused kind inside a container that is otherwise convertible, so
    // the failure comes after part of the work is done and the finished pieces have to be
    // released.
    const ToPythonCase cases[] = {
        {"enum symbol", [] { return morvel::abi::vm_enum_symbol(3); }, nullptr},
        {"struct", [] { return morvel::abi::vm_struct_word(1); }, nullptr},
        {"type", [] { return morvel::abi::vm_type_word(2); }, nullptr},
        {"unknown kind", [] { return morvel::abi::small_word(Tag::Unused, 0); }, nullptr},
        {"module", [] { return morvel::abi::vm_module_new("m", morvel::abi::AttrTable()); }, nullptr},
        {"meta", [] { return morvel::abi::vm_meta_new(morvel::abi::AttrTable()); }, nullptr},
        {"plugin object in a list", [] { return list_word({str_word("ok"), FakePlugin::object(41)}); }, nullptr},
        {"struct deep in a dict",
         [] { return dict_word({{str_word("k"), tuple_word({morvel::abi::vm_struct_word(0)})}}); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto converted = morvel::hosts::morvel_vm_value_to_py(c.make());
        ASSERT_FALSE(converted.ok());
        // The text is the same at every depth; it does not say which element was refused.
        EXPECT_EQ(raised_text(), "TypeError: cannot convert morvel_vm value: unsupported type");
    }
    // The list holding a plugin object was released by the failed conversion.
    EXPECT_EQ(FakePlugin::dropped(), std::vector<uint64_t>{41});
}

TEST_F(PluginToPython, AContainerBeingChangedIsAnInternalErrorNotATypeError) {
    // Held keeps one count for the whole test, so the word and its borrow flag are still there
    // after a conversion has consumed a count.
    Held list(list_word({morvel::abi::vm_small_int(1)}));
    Held dict(dict_word({{str_word("k"), morvel::abi::vm_small_int(2)}}));
    for (PluginValue word : {list.get(), dict.get()}) {
        // The accessor gives null for a word of another kind, which is how the loop tells the list
        // from the dict.
        auto& borrow = morvel::abi::vm_list(word) != nullptr ? morvel::abi::vm_list(word)->borrow
                                                           : morvel::abi::vm_dict(word)->borrow;
        // Puts the container in the state it has while it is being written, so the conversion's
        // attempt to read it must fail.
        ASSERT_TRUE(borrow.try_write());
        // The conversion consumes a count even when it fails, so it gets one of its own and Held's
        // stays valid.
        morvel::abi::vm_value_clone(word);
        auto converted = morvel::hosts::morvel_vm_value_to_py(word);
        // Ended before the assertions, because a fatal one returns at once and would leave the
        // container marked as being written.
        borrow.end_write();
        ASSERT_FALSE(converted.ok());
        EXPECT_EQ(raised_text(), "RuntimeError: WeirdError: already mutably borrowed");
    }
}

TEST_F(PluginToPython, APluginObjectBecomesANativePluginObjectThatOwnsOneReference) {
    auto library = FakePlugin::open_library();
    // The object shares ownership of its library, so once the local handle is reset the library
    // stays open through the object alone.
    PluginValue word = FakePlugin::object(7, library);
    library.reset();
    // The word starts with one count and the two conversions consume one each, so without the
    // clone the second would use a count it does not have.
    morvel::abi::vm_value_clone(word);  // a second reference, for a second Python object
    auto first = morvel::hosts::morvel_vm_value_to_py(word);
    auto second = morvel::hosts::morvel_vm_value_to_py(word);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(Py_TYPE(first->get()), morvel::hosts::native_plugin_object_type_object());
    EXPECT_EQ(python_text(first->get()), "<native plugin object>");
    // One count for each Python object; the local variable holds none and is used below only to
    // look at the block.
    EXPECT_EQ(plugin_value_testing::strong(word), 2u);

    // Passing it back to a plugin gives the very word, with one more reference.
    auto passed = morvel::hosts::py_to_morvel_vm_value(first->get());
    ASSERT_TRUE(passed.ok());
    // The same bits mean the same block: the plugin gets its own object back and not a wrapper
    // around the Python one.
    EXPECT_EQ(passed->bits, word.bits);
    EXPECT_EQ(plugin_value_testing::strong(word), 3u);
    // Gives back the count taken for the plugin, from 3 to 2, so the two Python objects are the
    // only owners again.
    morvel::abi::vm_drop(*passed);

    { Ref gone = std::move(*first); }
    // One Python object is gone and the other still holds the block, so neither the object nor its
    // library may be released yet.
    EXPECT_TRUE(FakePlugin::dropped().empty());
    EXPECT_EQ(FakePlugin::libraries_closed(), 0);
    { Ref gone = std::move(*second); }
    // The last reference drops the object, and with it the last share of the library, which closes
    // exactly once.
    EXPECT_EQ(FakePlugin::dropped(), std::vector<uint64_t>{7});
    EXPECT_EQ(FakePlugin::libraries_closed(), 1);
}

TEST_F(PluginToPython, TheClassCannotBeInstantiatedFromPython) {
    PyObject* type = reinterpret_cast<PyObject*>(morvel::hosts::native_plugin_object_type_object());
    ASSERT_NE(type, nullptr);
    Ref made = Ref::steal(PyObject_CallNoArgs(type));
    // The Ref is tested before the message is read, so an instance made by mistake is reported as
    // such.
    EXPECT_FALSE(made);
    EXPECT_EQ(raised_text(), "TypeError: cannot create 'morvel._zolt.NativePluginObject' instances");
}

using PluginToEngine = CountsBalanced;

TEST_F(PluginToEngine, ImmediatesKeepTheirWordsAndBlocksAreCopied) {
    using morvel::values::Value;
    // Holds immediates, which own no block, so neither the plugin word nor the engine word needs a
    // drop after the comparison.
    const struct {
        const char* name;
        PluginValue plugin;
        Value engine;
    } immediates[] = {
        {"int", morvel::abi::vm_small_int(-(int64_t{1} << 46)), Value::small_int(-(int64_t{1} << 46))},
        {"bool", morvel::abi::vm_bool(false), Value::boolean(false)},
        {"nil", morvel::abi::vm_none(), Value::nil()},
        {"double", morvel::abi::vm_float(3.25), Value::from_double(3.25)},
        {"canonical nan", PluginValue{morvel::abi::layout::kCanonicalNaN},
         Value::from_bits(morvel::abi::layout::kCanonicalNaN)},
        {"function beyond the table", morvel::abi::vm_function(7), Value::function(7)},
    };
    for (const auto& c : immediates) {
        SCOPED_TRACE(c.name);
        // The empty braces are an empty function table, so every function index lies beyond it and
        // index 7 is kept as it is.
        auto converted = morvel::hosts::morvel_vm_value_to_value(c.plugin, {});
        ASSERT_TRUE(converted.ok()) << raised_text();
        // Compared as bits because a NaN never equals itself as a number, and because the claim is
        // that the word itself is unchanged.
        EXPECT_EQ(converted->bits, c.engine.bits);
    }

    // Held releases the plugin word at the end, since a conversion to an engine word does not
    // consume it.
    Held big(big_word("-1267650600228229401496703205376"));
    auto engine_big = morvel::hosts::morvel_vm_value_to_value(big.get(), {});
    ASSERT_TRUE(engine_big.ok());
    ASSERT_TRUE(engine_big->is_bigint());
    // The digits are those of -2**100, well outside the small-int range, so both sign and size
    // must survive the copy.
    EXPECT_EQ(*morvel::values::integer_to_text(*engine_big, 10), "-1267650600228229401496703205376");
    EXPECT_EQ(plugin_value_testing::strong(big.get()), 1u);  // only read
    (void)morvel::values::value_drop(*engine_big);

    Held complex(morvel::abi::vm_complex(0.5, -4.0));
    auto engine_complex = morvel::hosts::morvel_vm_value_to_value(complex.get(), {});
    ASSERT_TRUE(engine_complex.ok());
    ASSERT_TRUE(engine_complex->is_complex());
    // 0.5 and -4.0 have exact binary forms, so comparing with == is sound here.
    EXPECT_EQ(morvel::values::complex_parts(*engine_complex).real, 0.5);
    EXPECT_EQ(morvel::values::complex_parts(*engine_complex).imag, -4.0);
    (void)morvel::values::value_drop(*engine_complex);
}

TEST_F(PluginToEngine, StringsAndContainersBecomeObjectHandlesAndTheWordIsOnlyRead) {
    Held shared(str_word("shared"));
    // This count is the one the list takes over; the original stays with shared, which makes the 2
    // asserted below.
    morvel::abi::vm_value_clone(shared.get());
    Held list(list_word({shared.get(), morvel::abi::vm_small_int(2)}));  // the list holds the clone
    ASSERT_EQ(plugin_value_testing::strong(shared.get()), 2u);
    // The two words go through the same steps, a lone string first and then the list that contains
    // that very string.
    for (PluginValue word : {shared.get(), list.get()}) {
        auto converted = morvel::hosts::morvel_vm_value_to_value(word, {});
        ASSERT_TRUE(converted.ok()) << raised_text();
        ASSERT_TRUE(converted->is_py_object());
        auto object = morvel::vm::value_to_python(*converted);
        ASSERT_TRUE(object.ok());
        // The loop tells its two words apart by their bits, which differ because each points to
        // its own block.
        Ref expected = eval(word.bits == shared.get().bits ? "'shared'" : "['shared', 2]");
        EXPECT_TRUE(same(object->get(), expected.get())) << python_text(object->get());
        (void)morvel::values::value_drop(*converted);
    }
    // Still one count for Held and one for the list, so the conversion neither kept a reference to
    // the string nor gave one away.
    EXPECT_EQ(plugin_value_testing::strong(shared.get()), 2u);
    EXPECT_EQ(plugin_value_testing::strong(list.get()), 1u);
}

TEST_F(PluginToEngine, AFunctionInsideTheTableBecomesItsCodeObjectAndOthersKeepTheirIndex) {
    std::vector<morvel::compiler::StandaloneCode> table(2);
    table[0].name = "helper";
    table[1].name = "outer";
    // The code at index 1 refers to the one at index 0 through a constant, so the table entries
    // depend on each other and not just on their own data.
    table[1].constants.push_back(morvel::abi::vm_function(0));

    auto code_name = [](morvel::values::Value word) {
        // A word that is not a code object gives an empty reference, and the marker text then
        // makes the name comparison fail with a readable value.
        morvel::compiler::CodeRef code = morvel::compiler::nested_code_of(word);
        return code ? code->name() : std::string("<no code>");
    };
    auto inside = morvel::hosts::morvel_vm_value_to_value(morvel::abi::vm_function(1), table);
    ASSERT_TRUE(inside.ok()) << raised_text();
    EXPECT_EQ(code_name(*inside), "outer");
    (void)morvel::values::value_drop(*inside);

    // With two entries the valid indexes are 0 and 1, so 2 is the first one outside the table and
    // must pass through unchanged.
    auto beyond = morvel::hosts::morvel_vm_value_to_value(morvel::abi::vm_function(2), table);
    ASSERT_TRUE(beyond.ok());
    EXPECT_EQ(beyond->bits, morvel::values::Value::function(2).bits);

    // Elements of containers see the same table.
    Held tuple(tuple_word({morvel::abi::vm_function(0)}));
    // The table has to be handed down to the elements; without it the 0 inside the tuple would
    // stay a bare index.
    auto container = morvel::hosts::morvel_vm_value_to_value(tuple.get(), table);
    ASSERT_TRUE(container.ok()) << raised_text();
    auto object = morvel::vm::value_to_python(*container);
    ASSERT_TRUE(object.ok());
    ASSERT_EQ(PyTuple_GET_SIZE(object->get()), 1);
    // The item is borrowed from the tuple, but the engine word made from it is a count of its own,
    // dropped separately from the container.
    auto element = morvel::vm::value_from_python(PyTuple_GET_ITEM(object->get(), 0));
    ASSERT_TRUE(element.ok());
    EXPECT_EQ(code_name(*element), "helper");
    (void)morvel::values::value_drop(*element);
    (void)morvel::values::value_drop(*container);
}

using PythonToPlugin = CountsBalanced;

// The check reads the word without taking its count, because the same word is converted back to
// Python right after it.
struct ToPluginCase {
    const char* expression;
    std::function<void(PluginValue)> check;
    const char* round_trip;  // the Python form of the word; null: the expression itself
};

void expect_bigint(PluginValue word, const char* decimal) {
    // The fatal checks come before the GMP number is set up, so an early return leaves nothing to
    // clear; and the tag is read only once the word is known not to be a double.
    ASSERT_FALSE(morvel::abi::is_double(word));
    ASSERT_EQ(morvel::abi::tag_of(word), Tag::BigInt);
    mpz_t expected;
    mpz_init_set_str(expected, decimal, 10);
    EXPECT_EQ(mpz_cmp(morvel::abi::vm_bigint(word), expected), 0);
    mpz_clear(expected);
}

// Checks the tag as well as the number, so a small value wrapped in a big-integer block would not
// pass.
void expect_small_int(PluginValue word, int64_t n) {
    ASSERT_FALSE(morvel::abi::is_double(word));
    ASSERT_EQ(morvel::abi::tag_of(word), Tag::Int);
    EXPECT_EQ(morvel::abi::small_int_value(word), n);
}

// Comparing bits tells -0.0 from 0.0 and pins down which NaN pattern is stored; comparing as
// numbers can do neither.
void expect_bits(PluginValue word, uint64_t bits) { EXPECT_EQ(word.bits, bits); }

TEST_F(PythonToPlugin, ConvertibleObjectsGiveTheirWordsAndComeBackEqual) {
    // The rows around 2**46 mark both ends of the small-int range: 2**46 - 1 and -2**46 fit in the
    // word, while 2**46 and -2**46 - 1 each go one step beyond and need a block. A member of an
    // IntEnum and an instance of a dict subclass lose their own type on the way, which is why
    // those rows name a plain form to compare with.
    const ToPluginCase cases[] = {
        {"None", [](PluginValue w) { expect_bits(w, morvel::abi::vm_none().bits); }, nullptr},
        {"True", [](PluginValue w) { expect_bits(w, morvel::abi::vm_bool(true).bits); }, nullptr},
        {"2**46 - 1", [](PluginValue w) { expect_small_int(w, (int64_t{1} << 46) - 1); }, nullptr},
        {"2**46", [](PluginValue w) { expect_bigint(w, "70368744177664"); }, nullptr},
        {"-2**46", [](PluginValue w) { expect_small_int(w, -(int64_t{1} << 46)); }, nullptr},
        {"-2**46 - 1", [](PluginValue w) { expect_bigint(w, "-70368744177665"); }, nullptr},
        {"2**63", [](PluginValue w) { expect_bigint(w, "9223372036854775808"); }, nullptr},
        {"-3**90", [](PluginValue w) { expect_bigint(w, "-8727963568087712425891397479476727340041449"); },
         nullptr},
        {"__import__('enum').IntEnum('E', 'A B').B", [](PluginValue w) { expect_small_int(w, 2); }, "2"},
        {"1.5", [](PluginValue w) { expect_bits(w, 0x3FF8000000000000ull); }, nullptr},
        {"-0.0", [](PluginValue w) { expect_bits(w, 0x8000000000000000ull); }, nullptr},
        {"float('inf')", [](PluginValue w) { expect_bits(w, 0x7FF0000000000000ull); }, nullptr},
        // Every NaN whose bits would read as a tag is stored as the one canonical pattern.
        {"float('nan')", [](PluginValue w) { expect_bits(w, morvel::abi::layout::kCanonicalNaN); }, nullptr},
        {"__import__('struct').unpack('<d', (0xFFF8000000000005).to_bytes(8, 'little'))[0]",
         [](PluginValue w) { expect_bits(w, morvel::abi::layout::kCanonicalNaN); }, "float('nan')"},
        {"'h\\xe9llo \\u4e16'",
         [](PluginValue w) { EXPECT_EQ(morvel::abi::vm_str(w)->text(), "h\xc3\xa9llo \xe4\xb8\x96"); }, nullptr},
        {"b'\\x00ab'", [](PluginValue w) { EXPECT_EQ(morvel::abi::vm_bytes(w)->view().size(), 3u); }, nullptr},
        {"[1, 'a', (2**70, None), []]", [](PluginValue w) { EXPECT_EQ(morvel::abi::vm_list(w)->length, 4u); },
         nullptr},
        {"(1.5,)", [](PluginValue w) { EXPECT_EQ(morvel::abi::vm_tuple(w)->length, 1u); }, nullptr},
        {"{'z': 1, 3: ['x'], (1, 'k'): {'in': None}}",
         [](PluginValue w) {
             auto keys = morvel::abi::vm_dict_keys(w);
             ASSERT_TRUE(keys.ok());
             // The row has three keys of different kinds: a string, an integer and a tuple.
             ASSERT_EQ(keys->size(), 3u);
             EXPECT_EQ(morvel::abi::vm_str((*keys)[0])->text(), "z");  // insertion order kept
             // The key list comes with a count on each key, so all three are dropped after the one
             // comparison.
             for (PluginValue key : *keys) morvel::abi::vm_drop(key);
         },
         nullptr},
        {"type('D', (dict,), {})(a=1)", [](PluginValue w) { EXPECT_NE(morvel::abi::vm_dict(w), nullptr); },
         "{'a': 1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        Ref object = eval(c.expression);
        auto word = morvel::hosts::py_to_morvel_vm_value(object.get());
        ASSERT_TRUE(word.ok()) << raised_text();
        // Runs before the way back, which consumes the word and would leave the check reading a
        // released block.
        c.check(*word);
        auto back = morvel::hosts::morvel_vm_value_to_py(*word);
        ASSERT_TRUE(back.ok()) << raised_text();
        // The object is moved only when it serves as the expected value itself; it is not used
        // again after this line.
        Ref expected = c.round_trip != nullptr ? eval(c.round_trip) : std::move(object);
        EXPECT_TRUE(same(back->get(), expected.get())) << python_text(back->get());
    }
}

TEST_F(PythonToPlugin, ObjectsPluginsCannotTakeAreRefusedNamingTheirType) {
    // Where the unsuitable object is nested, the message names its own type and not that of the
    // container: ['fine', (1, {2})] reports set. A bytes value converts by itself but not as a
    // key, also when it sits inside a tuple key; that text has TypeError twice because the
    // plugin's own error text, prefix included, is wrapped in a new one.
    const struct {
        const char* expression;
        const char* error;
    } cases[] = {
        {"{1, 2}", "TypeError: cannot pass value of type 'set' to a native plugin"},
        {"frozenset()", "TypeError: cannot pass value of type 'frozenset' to a native plugin"},
        {"1j", "TypeError: cannot pass value of type 'complex' to a native plugin"},
        {"bytearray(b'x')", "TypeError: cannot pass value of type 'bytearray' to a native plugin"},
        {"object()", "TypeError: cannot pass value of type 'object' to a native plugin"},
        // Text that is not UTF-8 cannot become a plugin str.
        {"'a\\ud800'", "TypeError: cannot pass value of type 'str' to a native plugin"},
        {"['fine', (1, {2})]", "TypeError: cannot pass value of type 'set' to a native plugin"},
        {"{b'key': 1}", "TypeError: TypeError: unhashable type: 'bytes'"},
        {"{(1, b'key'): 1}", "TypeError: TypeError: unhashable type: 'bytes'"},
        {"{'k': {'fine': 1, 'bad': {3}}}", "TypeError: cannot pass value of type 'set' to a native plugin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        Ref object = eval(c.expression);
        auto word = morvel::hosts::py_to_morvel_vm_value(object.get());
        // The nested rows fail after some elements have been converted; those are plugin blocks,
        // which the fixture's counts do not cover.
        ASSERT_FALSE(word.ok());
        EXPECT_EQ(raised_text(), c.error);
    }
}

TEST_F(PythonToPlugin, SelfContainingAndDeeplyNestedContainersFailWithRecursionError) {
    // A list and a dict that contain themselves would never end, while the third is finite: 100000
    // lists, one inside the other. All must stop with an error before the native stack runs out.
    for (const char* expression : {"(lambda l: (l.append(l), l)[1])([])",
                                   "(lambda d: (d.__setitem__('me', d), d)[1])({})",
                                   "__import__('functools').reduce(lambda a, _: [a], range(100000), 0)"}) {
        SCOPED_TRACE(expression);
        Ref object = eval(expression);
        auto word = morvel::hosts::py_to_morvel_vm_value(object.get());
        ASSERT_FALSE(word.ok());
        // Finding the text at position 0 makes this a prefix test, so the wording after the type
        // name is left open.
        EXPECT_EQ(raised_text().rfind("RecursionError: ", 0), 0u);
        // Break the cycle so the object is freed.
        if (PyList_Check(object.get())) PyList_SetSlice(object.get(), 0, PyList_GET_SIZE(object.get()), nullptr);
        // Emptying the dict removes its reference to itself, which reference counting alone would
        // never release.
        if (PyDict_Check(object.get())) PyDict_Clear(object.get());
    }
}

TEST(PluginErrors, APluginErrorBecomesATypeErrorWithItsDisplayText) {
    using morvel::abi::PluginError;
    // The expected text leaves out the outer "TypeError: ", which is added in the comparison. An
    // error that already is a type error therefore reads "TypeError: TypeError: unhashable type:
    // 'list'".
    const struct {
        PluginError error;
        const char* text;
    } cases[] = {
        {PluginError::type_error("unhashable type: 'list'"), "TypeError: unhashable type: 'list'"},
        {PluginError::runtime_error("plugin said no"), "plugin said no"},
        {PluginError::value_error("bad"), "ValueError: bad"},
        // Every other variant of the plugin list, so none is mapped without its text.
        {PluginError::stack_underflow(), "WeirdError: VM stack underflow"},
        {PluginError::frame_overflow(), "WeirdError: VM frame stack overflow"},
        {PluginError::name_error("x"), "name 'x' is not defined"},
        {PluginError::attribute_error("no y"), "AttributeError: no y"},
        {PluginError::message_error("plain"), "plain"},
        {PluginError::index_error("out of range"), "IndexError: out of range"},
        {PluginError::key_error("'k'"), "KeyError: 'k'"},
        {PluginError::other_message_error("also plain"), "also plain"},
        {PluginError::raised_exception("MyError", "it broke"), "MyError: it broke"},
        {PluginError::keyboard_interrupt(), "KeyboardInterrupt"},
        {PluginError::exit(4), "exit(4)"},
        {PluginError::return_signal(), "return signal"},
        {PluginError::break_signal(), "break signal"},
        {PluginError::continue_signal(), "continue signal"},
        {PluginError::hof_builtin_signal(), "HOF builtin signal"},
    };
    // A set ignores repeats, so its size is the number of different kinds covered and not the
    // number of rows.
    std::set<morvel::abi::PluginErrorKind> kinds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kinds.insert(c.error.kind());
        // The int is a placeholder for the result type; the function is expected to return a
        // failure for every kind.
        morvel::py::PyResult<int> raised = morvel::hosts::plugin_error_to_type_error(c.error);
        EXPECT_FALSE(raised.ok());
        EXPECT_EQ(raised_text(), std::string("TypeError: ") + c.text);
    }
    // Adding a kind to the count without a row for it fails here, so the table has to grow
    // together with the list.
    EXPECT_EQ(kinds.size(), static_cast<size_t>(morvel::abi::kPluginErrorKindCount));
}

using StandalonePatterns = CountsBalanced;

TEST_F(StandalonePatterns, EveryKindConvertsWithItsLiteralsInEngineForm) {
    using morvel::compiler::PatternKind;
    using morvel::compiler::StandalonePattern;
    std::vector<StandalonePattern> elements;
    StandalonePattern literal;
    literal.kind = PatternKind::Literal;
    // The pattern takes over the word's count, so there is no drop in the test and the pattern's
    // destruction releases it.
    literal.literal = str_word("tag");
    // Moved and not copied, so the count of the literal has one owner at a time.
    elements.push_back(std::move(literal));
    elements.push_back(StandalonePattern::variable(3));
    elements.push_back(StandalonePattern::star(4));
    StandalonePattern structure;
    structure.kind = PatternKind::Struct;
    structure.name = "Point";
    structure.variant = "Polar";
    // Each field pairs a name with the slot its value is bound to.
    structure.fields = {{"r", 5}, {"t", 6}};
    elements.push_back(std::move(structure));
    StandalonePattern tuple = StandalonePattern::tuple(std::move(elements));

    auto converted = morvel::hosts::standalone_pattern_to_pattern(tuple, {});
    ASSERT_TRUE(converted.ok()) << raised_text();
    ASSERT_EQ(converted->kind, PatternKind::Tuple);
    // Children keep their order, and the checks below rely on it to find each kind at its
    // position.
    ASSERT_EQ(converted->children.size(), 4u);
    const auto& first = converted->children[0];
    EXPECT_EQ(first.kind, PatternKind::Literal);
    // The literal is read in place and stays owned by the converted pattern; turning it into a
    // Python object shows that it is now an engine word and no longer a plugin one.
    auto text = morvel::vm::value_to_python(first.literal.get());
    ASSERT_TRUE(text.ok());
    EXPECT_STREQ(PyUnicode_AsUTF8(text->get()), "tag");
    EXPECT_EQ(converted->children[1].kind, PatternKind::Variable);
    // Slots pass through unchanged: 3 for the variable and 4 for the star, as they were given.
    EXPECT_EQ(converted->children[1].slot, 3u);
    EXPECT_EQ(converted->children[2].kind, PatternKind::Star);
    EXPECT_EQ(converted->children[2].slot, 4u);
    const auto& point = converted->children[3];
    EXPECT_EQ(point.kind, PatternKind::Struct);
    EXPECT_EQ(point.name, "Point");
    // Compared as an optional, so a variant that was lost and one that was changed both fail.
    EXPECT_EQ(point.variant, std::optional<std::string>("Polar"));
    EXPECT_EQ(point.fields, (std::vector<std::pair<std::string, uint64_t>>{{"r", 5}, {"t", 6}}));
}

TEST_F(StandalonePatterns, AnAlternativeWithAnUnconvertibleLiteralFailsAndReleasesTheOthers) {
    using morvel::compiler::PatternKind;
    using morvel::compiler::StandalonePattern;
    StandalonePattern alternatives;
    alternatives.kind = PatternKind::Alternatives;
    // The order matters: the first literal is too large for a small int and becomes an engine
    // block, and only then does the enum symbol fail. The fixture's big-integer count shows
    // whether that finished block was released.
    for (PluginValue word : {big_word("99999999999999999999"), morvel::abi::vm_enum_symbol(2)}) {
        StandalonePattern literal;
        literal.kind = PatternKind::Literal;
        literal.literal = word;
        alternatives.children.push_back(std::move(literal));
    }
    auto converted = morvel::hosts::standalone_pattern_to_pattern(alternatives, {});
    ASSERT_FALSE(converted.ok());
    // The failure is that of the literal itself, passed on without any mention of the pattern
    // around it.
    EXPECT_EQ(raised_text(), "TypeError: cannot convert morvel_vm value: unsupported type");
}

}  // namespace plugin_value_conversion_test
