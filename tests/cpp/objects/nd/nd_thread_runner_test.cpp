// The thread-mode ND runner: every item runs once with the interpreter lock held and lands in
// its own slot, failures stay in their slots, items never interleave (not even when Python
// hands the interpreter lock around while their bytecode runs), an item that waits for a nested
// batch does not block it, and the caller has the lock back.
#include <gtest/gtest.h>

#include <Python.h>

#include <atomic>
#include <string>
#include <vector>

#include "objects/nd/nd_thread_runner.h"
#include "python/ref.h"

namespace nd_thread_runner_test {

using morvel::nd::NdItemOutcome;
using morvel::nd::run_nd_items_on_threads;
using morvel::py::Ref;

// A Python function of the test, compiled once.
Ref python_function(const char* source, const char* name) {
    Ref globals = Ref::steal(PyDict_New());
    Ref ran = Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
    EXPECT_TRUE(ran) << source;
    return Ref::borrow(PyDict_GetItemString(globals.get(), name));
}

// Calls `function(index)`: its result, or its exception's text.
NdItemOutcome call_with_index(PyObject* function, size_t index) {
    NdItemOutcome outcome;
    Ref argument = Ref::steal(PyLong_FromSize_t(index));
    outcome.result = Ref::steal(PyObject_CallOneArg(function, argument.get()));
    if (!outcome.result) {
        PyObject* raised = PyErr_GetRaisedException();
        Ref text = Ref::steal(PyObject_Str(raised));
        outcome.error = PyUnicode_AsUTF8(text.get());
        Py_DECREF(raised);
    }
    return outcome;
}

TEST(NdThreadRunner, GivesTheSequentialResultsInInputOrder) {
    Ref square = python_function("def f(n):\n    return sum(i * i for i in range(n))\n", "f");
    for (size_t count : {0u, 1u, 7u, 200u}) {
        SCOPED_TRACE(count);
        std::vector<long long> expected;
        for (size_t i = 0; i < count; ++i) expected.push_back(PyLong_AsLongLong(call_with_index(square.get(), i).result.get()));
        std::atomic<size_t> runs{0};
        std::vector<NdItemOutcome> outcomes = run_nd_items_on_threads(count, [&](size_t index) {
            ++runs;
            return call_with_index(square.get(), index);
        });
        ASSERT_EQ(outcomes.size(), count);
        EXPECT_EQ(runs.load(), count);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(outcomes[i].result) << i << ": " << outcomes[i].error;
            EXPECT_EQ(PyLong_AsLongLong(outcomes[i].result.get()), expected[i]) << i;
        }
        EXPECT_TRUE(PyGILState_Check());
    }
}

TEST(NdThreadRunner, EveryItemRunsAndEachFailureStaysInItsSlot) {
    Ref picky = python_function("def f(n):\n    if n % 3 == 1:\n        raise ValueError(f'bad {n}')\n    return n\n", "f");
    std::atomic<size_t> runs{0};
    std::vector<NdItemOutcome> outcomes = run_nd_items_on_threads(10, [&](size_t index) {
        ++runs;
        return call_with_index(picky.get(), index);
    });
    EXPECT_EQ(runs.load(), 10u);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (i % 3 == 1) {
            EXPECT_FALSE(outcomes[i].result) << i;
            EXPECT_EQ(outcomes[i].error, "bad " + std::to_string(i));
        } else {
            ASSERT_TRUE(outcomes[i].result) << i;
            EXPECT_EQ(PyLong_AsSsize_t(outcomes[i].result.get()), static_cast<Py_ssize_t>(i));
        }
    }
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(NdThreadRunner, ItemsRunOneAtATimeAlsoWhenPythonSwitchesThreads) {
    // Long enough items that Python offers the interpreter lock to other threads meanwhile.
    Ref work = python_function(
        "import sys\n"
        "def f(n):\n"
        "    for _ in range(20000): pass\n"
        "    return [str(i) for i in range(200 + n)][-1]\n",
        "f");
    Ref interval = Ref::steal(PyRun_String("__import__('sys').getswitchinterval()", Py_eval_input,
                                           PyEval_GetBuiltins(), nullptr));
    Ref shorter = Ref::steal(PyRun_String("__import__('sys').setswitchinterval(1e-6)", Py_eval_input,
                                          PyEval_GetBuiltins(), nullptr));
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<NdItemOutcome> outcomes = run_nd_items_on_threads(64, [&](size_t index) {
        if (!PyGILState_Check()) ++overlaps;
        if (inside.fetch_add(1) != 0) ++overlaps;
        NdItemOutcome outcome = call_with_index(work.get(), index);
        inside.fetch_sub(1);
        return outcome;
    });
    Ref setter = Ref::steal(PyObject_GetAttrString(Ref::steal(PyImport_ImportModule("sys")).get(), "setswitchinterval"));
    Ref restored = Ref::steal(PyObject_CallOneArg(setter.get(), interval.get()));
    EXPECT_EQ(overlaps.load(), 0);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        ASSERT_TRUE(outcomes[i].result) << outcomes[i].error;
        EXPECT_STREQ(PyUnicode_AsUTF8(outcomes[i].result.get()), std::to_string(199 + i).c_str());
    }
}

// An item waits for a batch of its own, with many more such items than pool threads: the
// waiting items give the lock up, so nothing waits forever.
TEST(NdThreadRunner, AnItemWaitingOnANestedBatchDoesNotBlockTheOthers) {
    Ref add = python_function("def f(n):\n    return n + 1\n", "f");
    std::vector<NdItemOutcome> outcomes = run_nd_items_on_threads(32, [&](size_t outer) {
        std::vector<NdItemOutcome> inner = run_nd_items_on_threads(8, [&](size_t index) {
            return call_with_index(add.get(), outer * 8 + index);
        });
        NdItemOutcome total;
        long long sum = 0;
        for (const NdItemOutcome& one : inner) {
            if (!one.result) {
                total.error = one.error;
                return total;
            }
            sum += PyLong_AsLongLong(one.result.get());
        }
        EXPECT_TRUE(PyGILState_Check());
        total.result = Ref::steal(PyLong_FromLongLong(sum));
        return total;
    });
    for (size_t outer = 0; outer < outcomes.size(); ++outer) {
        ASSERT_TRUE(outcomes[outer].result) << outcomes[outer].error;
        // (8 * outer + 1) + ... + (8 * outer + 8)
        EXPECT_EQ(PyLong_AsLongLong(outcomes[outer].result.get()), static_cast<long long>(64 * outer + 36));
    }
}

}  // namespace nd_thread_runner_test
