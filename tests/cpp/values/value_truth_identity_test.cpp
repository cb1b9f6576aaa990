// Truth values and identity of words of every kind.
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace morvel::values;

// For words that must have a truth value. A fault is recorded as a test failure before false is
// returned, so an EXPECT_FALSE around this call cannot hide one.
bool truth(Value v) {
    auto t = value_truthy(v);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : value_fault_text(t.error()));
    return t.ok() && *t;
}

// Owns one word for the duration of a test.
struct Owned {
    Value v;
    // Runs at the end of the scope, last declared first. An Owned must not be copied, since each
    // copy would drop the same word again.
    ~Owned() { EXPECT_TRUE(value_drop(v).ok()); }
};

// Passes one reference on to the object table. Callers give a new reference, as from PyList_New(),
// or make one with Py_NewRef(), and do not release it themselves; the returned word must be
// dropped.
Value py_word(PyObject* owned) {
    auto handle = object_table_insert(owned);
    EXPECT_TRUE(handle.ok());
    return Value::py_handle(*handle);
}

TEST(ValueTruth, ImmediateWords) {
    // NaN is true as in Python, because it does not equal zero. No struct is made for slot 12345,
    // so the answer comes from the kind and not from what the slot holds.
    const struct {
        const char* name;
        Value word;
        bool expected;
    } cases[] = {
        {"int 0", Value::small_int(0), false},
        {"int -1", Value::small_int(-1), true},
        {"int min", Value::small_int(layout::kIntMin), true},
        {"false", Value::boolean(false), false},
        {"true", Value::boolean(true), true},
        {"nil", Value::nil(), false},
        {"unbound", Value::unbound(), false},
        {"0.0", Value::from_double(0.0), false},
        {"-0.0", Value::from_double(-0.0), false},
        {"NaN", Value::from_double(std::nan("")), true},
        {"tiny", Value::from_double(std::numeric_limits<double>::denorm_min()), true},
        {"-inf", Value::from_double(-std::numeric_limits<double>::infinity()), true},
        {"struct", Value::struct_slot(12345), true},
        {"function", Value::function(0), true},
        {"canary", Value::canary(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(truth(c.word), c.expected) << c.name;
}

TEST(ValueTruth, BlocksAreDecidedByTheirValue) {
    Owned big{value_from_i64(int64_t{1} << 50)};
    EXPECT_TRUE(truth(big.v));
    // A zero-valued block never comes from the helpers, but truth reads the size, not the kind.
    Owned zero_block{bigint_block_from_i64(0)};
    ASSERT_TRUE(zero_block.v.is_bigint());
    EXPECT_FALSE(truth(zero_block.v));
    // A complex number is false only if both parts equal zero, and -0.0 does. A NaN part does not,
    // so it makes the number true.
    Owned complex_zero{complex_new(0.0, -0.0)};
    EXPECT_FALSE(truth(complex_zero.v));
    Owned complex_imag{complex_new(0.0, 2.0)};
    EXPECT_TRUE(truth(complex_imag.v));
    Owned complex_nan{complex_new(std::nan(""), 0.0)};
    EXPECT_TRUE(truth(complex_nan.v));
}

TEST(ValueTruth, SymbolsFollowTheirPythonForm) {
    // No table current: the index as a Python int.
    EXPECT_FALSE(truth(Value::symbol(0)));
    EXPECT_TRUE(truth(Value::symbol(4)));
    // The two checks above need no table to be current, so they come first. The scope is declared
    // last and ends first, while the context and the table it points to still exist.
    SymbolTable symbols;
    uint32_t empty = symbols.intern("");
    uint32_t text = symbols.intern("plain");
    uint32_t variant = symbols.intern("Color.Red");
    VmThreadContext context;
    context.symbols = &symbols;
    VmContextScope scope(context);
    EXPECT_FALSE(truth(Value::symbol(empty)));   // ""
    EXPECT_TRUE(truth(Value::symbol(text)));     // "plain"
    EXPECT_TRUE(truth(Value::symbol(variant)));  // an enum variant object
    EXPECT_TRUE(truth(Value::symbol(99)));  // beyond the table: the int 99
}

TEST(ValueTruth, PythonObjectsUsePythonsTruthTest) {
    Owned empty_list{py_word(PyList_New(0))};
    Owned one{py_word(PyLong_FromLong(1))};
    Owned none{py_word(Py_NewRef(Py_None))};
    EXPECT_FALSE(truth(empty_list.v));
    EXPECT_TRUE(truth(one.v));
    EXPECT_FALSE(truth(none.v));
}

TEST(ValueTruth, RaisingBoolIsReportedNotTakenAsTrue) {
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* done = PyRun_String(
        "class Bad:\n    def __bool__(self):\n        raise ValueError('no truth')\nbad = Bad()\n",
        Py_file_input, globals, globals);
    ASSERT_NE(done, nullptr);
    Py_DECREF(done);
    Owned bad{py_word(Py_NewRef(PyDict_GetItemString(globals, "bad")))};
    // Calls value_truthy() directly, because truth() would record the expected fault as a test
    // failure.
    auto t = value_truthy(bad.v);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), ValueFault::PythonRaised);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    // The exception is still pending after value_truthy() returns, so it is cleared before the
    // Python calls that follow and before the word is dropped.
    PyErr_Clear();
    Py_DECREF(globals);
}

TEST(ValueTruth, DeadHandleAndUnknownTagAreFaults) {
    auto dead = value_truthy(Value::py_handle(0xFFFFFFF0));
    ASSERT_FALSE(dead.ok());
    EXPECT_EQ(dead.error(), ValueFault::ObjectTableDeadHandle);
    // Tag 9 is one past Complex, so the word 0x7FFC800000000000 is boxed but has no kind, and it
    // must give a fault rather than true or false.
    auto unknown = value_truthy(Value::from_bits(layout::kBoxedMask | (uint64_t{9} << layout::kTagShift)));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), ValueFault::UnknownTag);
}

TEST(ValueIdentity, SameWordsAndSameObjectsOnly) {
    // Immediate words are identical when their bits are: 0.0 and -0.0 compare equal but differ in
    // bit 63, while a NaN is identical to itself although it does not equal itself.
    EXPECT_TRUE(*value_is(Value::small_int(5), Value::small_int(5)));
    EXPECT_FALSE(*value_is(Value::small_int(5), Value::small_int(6)));
    EXPECT_FALSE(*value_is(Value::from_double(0.0), Value::from_double(-0.0)));
    Value nan = Value::from_double(std::nan(""));
    EXPECT_TRUE(*value_is(nan, nan));
    EXPECT_FALSE(*value_is(Value::small_int(1), Value::boolean(true)));
    EXPECT_TRUE(*value_is(Value::struct_slot(3), Value::struct_slot(3)));
    EXPECT_FALSE(*value_is(Value::struct_slot(3), Value::struct_slot(4)));
    // An unbound local's word that reaches a program is the one None.
    EXPECT_TRUE(*value_is(Value::unbound(), Value::nil()));
    EXPECT_TRUE(*value_is(Value::nil(), Value::unbound()));
    EXPECT_FALSE(*value_is(Value::unbound(), Value::boolean(false)));

    Owned big_a{value_from_i64(int64_t{1} << 60)};
    Owned big_b{value_from_i64(int64_t{1} << 60)};
    // Each call made its own block, so the equal numbers sit at different addresses; identity does
    // not look at the contents.
    EXPECT_FALSE(*value_is(big_a.v, big_b.v));
    EXPECT_TRUE(*value_is(big_a.v, big_a.v));
    Owned c_a{complex_new(1, 2)};
    Owned c_b{complex_new(1, 2)};
    EXPECT_FALSE(*value_is(c_a.v, c_b.v));
}

TEST(ValueIdentity, TwoHandlesOfOnePythonObjectAreIdentical) {
    PyObject* object = PyList_New(0);
    Owned first{py_word(Py_NewRef(object))};
    Owned second{py_word(Py_NewRef(object))};
    Owned other{py_word(PyList_New(0))};
    // Inserting one object twice gives two handles, so the words differ and value_is() has to
    // compare the objects behind them. A dead handle has no object to compare, so it gives a fault
    // and not false.
    EXPECT_NE(first.v.bits, second.v.bits);
    EXPECT_TRUE(*value_is(first.v, second.v));
    EXPECT_FALSE(*value_is(first.v, other.v));
    auto dead = value_is(first.v, Value::py_handle(0xFFFFFFF0));
    ASSERT_FALSE(dead.ok());
    EXPECT_EQ(dead.error(), ValueFault::ObjectTableDeadHandle);
    // Releases only the test's own reference; the ones passed on for first and second are given
    // back when those are dropped.
    Py_DECREF(object);
}

}  // namespace
