// Small ints reach Python as CPython's own cached objects, through the table.
#include "runtime/python_small_ints.h"

#include "exec/vm/ops/held_ref.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using morvel::vm::small_int_object;

// CPython keeps one shared object for each int from -5 to 256, so PyLong_FromLongLong returns the
// cached one and comparing pointers is enough.
TEST(SmallInts, EveryCachedIntIsCPythonsOwnObject) {
    for (int64_t v = -5; v <= 256; ++v) {
        PyObject* made = PyLong_FromLongLong(v);
        EXPECT_EQ(small_int_object(v), made) << v;
        Py_DECREF(made);
    }
}

TEST(SmallInts, OthersAreLeftToBeMade) {
    // -6 and 257 sit just outside the cached range. Near the maximum, shifting the value by 5 to
    // index from -5 would overflow, even for max - 3.
    for (int64_t v : {int64_t{-6}, int64_t{257}, int64_t{1} << 40, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 3}) {
        EXPECT_EQ(small_int_object(v), nullptr) << v;
    }
}

TEST(SmallInts, OperandsOfSmallIntWordsAreBorrowedAndOthersOwned) {
    auto small = morvel::vm::ops::python_operand(morvel::values::Value::small_int(7));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->get(), small_int_object(7));
    auto large = morvel::vm::ops::python_operand(morvel::values::Value::small_int(1000));
    ASSERT_TRUE(large.ok());
    EXPECT_EQ(PyLong_AsLongLong(large->get()), 1000);
    // 1000 lies outside the cache, so the operand holds the sole reference to a new int.
    EXPECT_EQ(Py_REFCNT(large->get()), 1) << "made for the operand alone";
}

}  // namespace
