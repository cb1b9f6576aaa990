// The direct byte writer of Python values agrees with the tree conversion followed by the
// codec, and leaves the buffer untouched when it fails.
#include "engine/freeze/frozen_python.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "ir/frozen_binary.h"
#include "python/ref.h"

namespace {

using morvel::engine::freeze_python_into;
using morvel::engine::python_to_frozen;
using morvel::py::Ref;
using FrozenValueT = morvel::ir::FrozenValue;

// A failing expression prints its traceback, which also clears the exception, and gives an empty
// Ref for the caller to assert on.
Ref evaluate(const char* expression) {
    Ref globals = Ref::steal(PyDict_New());
    Ref result = Ref::steal(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
    if (!result) PyErr_Print();
    return result;
}

TEST(FreezePythonInto, WritesWhatTheTreeEncodes) {
    // The samples cover the ends of the signed 64-bit range, a lone surrogate, keys that are not
    // strings, and empty and nested containers. Comparing encoded bytes also checks -0.0 and NaN,
    // which an equality test on the values could not.
    const char* samples[] = {
        "None", "True", "-(2**63)", "2**63 - 1", "-0.0", "float('nan')", "'h\\u00e9\\U0001F600'", "'a\\ud800'",
        "b'\\x00\\xff'", "[1, [2, (3, {4: 'x'})], {5}]", "{'z': 1, 'a': [b'', ()], (1, 2): frozenset({3})}",
        "[[[[[]]]]]", "(set(), {}, [], (), '', b'')",
    };
    for (const char* sample : samples) {
        Ref value = evaluate(sample);
        ASSERT_TRUE(value) << sample;
        auto tree = python_to_frozen(value.get());
        ASSERT_TRUE(tree.ok()) << sample;
        morvel::ir::ByteBuffer expected;
        morvel::ir::encode_frozen(tree.value(), expected);
        morvel::ir::ByteBuffer direct = {0xAB};  // bytes already there stay in front
        ASSERT_TRUE(freeze_python_into(value.get(), direct).ok()) << sample;
        ASSERT_EQ(direct.front(), 0xAB);
        EXPECT_EQ(morvel::ir::ByteBuffer(direct.begin() + 1, direct.end()), expected) << sample;
    }
}

TEST(FreezePythonInto, FailureLeavesTheBufferAsItWas) {
    // In the first two samples good items come before the refused one, so a writer that appends as
    // it goes has output to take back. 2**64 lies beyond a signed 64-bit integer, and 1j is a
    // complex number.
    const char* refused[] = {"[1, 2, 'abc', object()]", "{'k': [1, 2**64]}", "[1j]"};
    for (const char* sample : refused) {
        Ref value = evaluate(sample);
        ASSERT_TRUE(value) << sample;
        morvel::ir::ByteBuffer out = {1, 2, 3};
        EXPECT_FALSE(freeze_python_into(value.get(), out).ok()) << sample;
        EXPECT_NE(PyErr_Occurred(), nullptr);
        // The exception is cleared so that the tree conversion below starts without one pending.
        PyErr_Clear();
        EXPECT_EQ(out, (morvel::ir::ByteBuffer{1, 2, 3})) << sample;
        EXPECT_FALSE(python_to_frozen(value.get()).ok());
        PyErr_Clear();
    }
}

// Wraps None in the given number of lists from the inside out, without recursion. nested_lists(2)
// is [[None]], which is three levels deep because None counts as one.
FrozenValueT nested_lists(size_t levels) {
    FrozenValueT value = FrozenValueT::none();
    for (size_t i = 0; i < levels; ++i) {
        std::vector<FrozenValueT> items;
        items.push_back(std::move(value));
        value = FrozenValueT::make_list(std::move(items));
    }
    return value;
}

TEST(FrozenToPython, StopsAtTheDepthBound) {
    const size_t limit = morvel::ir::kMaxFrozenDepth;
    auto deepest = morvel::engine::frozen_to_python(nested_lists(limit - 1));  // None is level 1000
    ASSERT_TRUE(deepest.ok());
    // One more list puts None at level 1001, just past the bound.
    auto too_deep = morvel::engine::frozen_to_python(nested_lists(limit));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RecursionError));
    PyErr_Clear();
}

TEST(PythonToFrozen, VeryDeepPythonValuesAreRefusedWithoutDeepRecursion) {
    // The value is built by a loop in Python, since a literal this deep could not be parsed.
    // globals owns it and deep is only borrowed, so globals must live until the end of the test.
    Ref globals = Ref::steal(PyDict_New());
    Ref ran = Ref::steal(PyRun_String("v = 0\nfor _ in range(200000): v = [v]\n", Py_file_input, globals.get(),
                                      globals.get()));
    ASSERT_TRUE(ran);
    PyObject* deep = PyDict_GetItemString(globals.get(), "v");
    ASSERT_NE(deep, nullptr);
    EXPECT_FALSE(python_to_frozen(deep).ok());
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RecursionError));
    PyErr_Clear();
    morvel::ir::ByteBuffer out;
    EXPECT_FALSE(freeze_python_into(deep, out).ok());
    PyErr_Clear();
    EXPECT_TRUE(out.empty());
}

}  // namespace
