// The ND scheduler: sequential and thread execution give the same results and memo, an error at
// any level reaches the caller with the memo of the levels below kept, recursive calls stop at
// the depth limit and the depth is back at zero afterwards, whatever happened.
#include <gtest/gtest.h>

#include <Python.h>

#include "objects/nd/nd_depth.h"
#include "objects/nd/nd_scheduler.h"
#include "python/binding.h"

namespace nd_scheduler_test {

using morvel::nd::NDScheduler;
using morvel::py::Ref;

// The function holds a reference to its globals dict, so the names it looks up stay valid after
// the local globals Ref is gone.
Ref python_function(const char* source, const char* name) {
    Ref globals = Ref::steal(PyDict_New());
    Ref ran = Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
    EXPECT_TRUE(ran) << source;
    return Ref::borrow(PyDict_GetItemString(globals.get(), name));
}

Ref make_scheduler(const char* mode, bool memoize) {
    PyObject* type = reinterpret_cast<PyObject*>(morvel::py::type_object<NDScheduler>());
    EXPECT_NE(type, nullptr);
    return Ref::steal(PyObject_CallFunction(type, "isO", 1, mode, memoize ? Py_True : Py_False));
}

// The pointer leads into the Python object, so the reference is good while the caller's Ref lives.
// The tests fetch it anew at each use to read depth and memo.
const NDScheduler& scheduler_of(const Ref& object) {
    const NDScheduler* scheduler = morvel::nd::exact_scheduler(object.get());
    EXPECT_NE(scheduler, nullptr);
    return *scheduler;
}

// Calls the method by name, whatever mode the scheduler was made with. A raised exception gives an
// empty Ref and stays set for the test to examine and clear.
Ref execute(const Ref& scheduler, const char* method, PyObject* seed, PyObject* lambda) {
    return Ref::steal(PyObject_CallMethod(scheduler.get(), method, "OO", seed, lambda));
}

constexpr const char* kCounting =
    "calls = []\n"
    "def fib(n, recur):\n"
    "    calls.append(n)\n"
    "    return n if n < 2 else recur(n - 1) + recur(n - 2)\n";

// fib(18) is 2584. Without a memo the body runs 2 * fib(19) - 1 = 2 * 4181 - 1 = 8361 times; with
// one it runs once for each n from 0 to 18, 19 times, which is also the memo's size.
TEST(NdScheduler, SyncAndThreadExecutionGiveTheSameResults) {
    for (bool memoize : {false, true}) {
        long long results[2] = {};
        Py_ssize_t calls[2] = {};
        int slot = 0;
        for (const char* method : {"execute_sync", "execute_thread"}) {
            SCOPED_TRACE(testing::Message() << method << " memoize " << memoize);
            // Each method gets new globals and a new scheduler: a calls list or a memo left from
            // the sync run would change the counts of the thread run.
            Ref globals = Ref::steal(PyDict_New());
            ASSERT_TRUE(Ref::steal(PyRun_String(kCounting, Py_file_input, globals.get(), globals.get())));
            Ref scheduler = make_scheduler("sequential", memoize);
            Ref seed = Ref::steal(PyLong_FromLong(18));
            Ref result = execute(scheduler, method, seed.get(), PyDict_GetItemString(globals.get(), "fib"));
            ASSERT_TRUE(result);
            results[slot] = PyLong_AsLongLong(result.get());
            calls[slot] = PyList_GET_SIZE(PyDict_GetItemString(globals.get(), "calls"));
            EXPECT_EQ(scheduler_of(scheduler).depth, 0u);
            EXPECT_EQ(scheduler_of(scheduler).memo.size(), memoize ? 19u : 0u);
            ++slot;
        }
        EXPECT_EQ(results[0], 2584);
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(calls[1], calls[0]);
        EXPECT_EQ(calls[0], memoize ? 19 : 8361);
    }
}

// Seed 6 fails four recursive calls down, at 2; seed 2 fails in the first call. Levels 3 to 6 are
// still waiting for recur when the error passes through them, so they have no result to store.
TEST(NdScheduler, AnErrorAtAnyLevelReachesTheCaller) {
    Ref body = python_function(
        "def body(n, recur):\n"
        "    if n == 2:\n"
        "        raise KeyError('two')\n"
        "    return 0 if n == 0 else recur(n - 1) + 1\n",
        "body");
    // One scheduler serves all four failing runs, so a depth level not given back or an entry
    // stored too early would show in the checks.
    Ref scheduler = make_scheduler("thread", true);
    for (long long seed : {6, 2}) {
        Ref value = Ref::steal(PyLong_FromLongLong(seed));
        for (const char* method : {"execute_sync", "execute_thread"}) {
            EXPECT_FALSE(execute(scheduler, method, value.get(), body.get())) << method << " " << seed;
            ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
            PyErr_Clear();
            EXPECT_EQ(scheduler_of(scheduler).depth, 0u);
        }
    }
    // Nothing at or above the failing level was stored.
    EXPECT_EQ(scheduler_of(scheduler).memo.size(), 0u);
    // Seed 1 stays below the failing level: body(0) gives 0 and body(1) gives 1, and both are
    // stored, hence 2 entries. The scheduler that saw the errors is used again on purpose.
    Ref one = Ref::steal(PyLong_FromLong(1));
    Ref result = execute(scheduler, "execute_sync", one.get(), body.get());
    ASSERT_TRUE(result);
    EXPECT_EQ(PyLong_AsLong(result.get()), 1);
    EXPECT_EQ(scheduler_of(scheduler).memo.size(), 2u);
}

TEST(NdScheduler, RecursiveCallsStopAtTheDepthLimit) {
    // down(n) makes n recursive calls and returns n, so the seed sets the depth exactly.
    Ref down = python_function("def down(n, recur):\n    return 0 if n == 0 else recur(n - 1) + 1\n", "down");
    for (const char* mode : {"sequential", "thread"}) {
        SCOPED_TRACE(mode);
        // The memo is off: results stored by the first run could otherwise answer a later one
        // before it gets near the limit.
        Ref scheduler = make_scheduler(mode, false);
        const uint64_t limit = morvel::nd::ND_MAX_RECURSION_DEPTH;
        Ref deepest = Ref::steal(PyLong_FromUnsignedLongLong(limit));
        Ref result = execute(scheduler, "execute_sync", deepest.get(), down.get());
        ASSERT_TRUE(result);
        EXPECT_EQ(PyLong_AsUnsignedLongLong(result.get()), limit);
        // A seed of limit passes because the outermost run of the body is not a recursive call;
        // limit + 1 asks for one call too many.
        Ref beyond = Ref::steal(PyLong_FromUnsignedLongLong(limit + 1));
        EXPECT_FALSE(execute(scheduler, "execute_thread", beyond.get(), down.get()));
        ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RecursionError));
        PyErr_Clear();
        EXPECT_EQ(scheduler_of(scheduler).depth, 0u);
        // A direct submission counts one level itself.
        EXPECT_FALSE(morvel::nd::nd_submit_recursive(scheduler_of(scheduler), deepest.get(), down.get()));
        PyErr_Clear();
        // The submission takes one level and down(limit - 1) the other limit - 1, which together
        // just reach the limit.
        Ref below = Ref::steal(PyLong_FromUnsignedLongLong(limit - 1));
        auto submitted = morvel::nd::nd_submit_recursive(scheduler_of(scheduler), below.get(), down.get());
        ASSERT_TRUE(submitted);
        EXPECT_EQ(PyLong_AsUnsignedLongLong(submitted->get()), limit - 1);
        EXPECT_EQ(scheduler_of(scheduler).depth, 0u);
    }
}

TEST(NdScheduler, SeedsWithEqualHashesKeepTheirOwnResults) {
    Ref times_ten = python_function("def f(n, recur):\n    return n * 10\n", "f");
    Ref scheduler = make_scheduler("sequential", true);
    // CPython gives -1 and -2 the same hash. A memo that went by the hash alone would answer -10
    // for seed -2 in place of -20.
    ASSERT_EQ(PyObject_Hash(Ref::steal(PyLong_FromLong(-1)).get()), PyObject_Hash(Ref::steal(PyLong_FromLong(-2)).get()));
    // The second -1 comes when both entries exist: it must still give -10 and adds none, so the
    // memo stays at 2.
    for (long seed : {-1L, -2L, -1L}) {
        Ref value = Ref::steal(PyLong_FromLong(seed));
        Ref result = execute(scheduler, "execute_sync", value.get(), times_ten.get());
        ASSERT_TRUE(result);
        EXPECT_EQ(PyLong_AsLong(result.get()), seed * 10);
    }
    EXPECT_EQ(scheduler_of(scheduler).memo.size(), 2u);
}

}  // namespace nd_scheduler_test
