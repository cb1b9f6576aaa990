// SeqIter: loops over lists and tuples by index, bounded by the length the loop began with.
#include "exec/vm/seq_iter.h"

#include "vm_test_support.h"

#include "runtime/value_counts.h"
#include "values/value_ops.h"

#include <cstdio>

namespace {

using morvel::vm::as_seq_iter;
using morvel::vm::seq_iter_new;
using morvel::vm::seq_iter_next;
using morvel::vm::seq_iter_next_immediate;
using vm_test::CountedTest;
using vm_test::OpCode;
using vm_test::Value;

// Evaluates one Python expression in a namespace of its own. The caller owns the returned
// reference and must drop it; on failure the error is printed, which also clears it, and null is
// returned.
PyObject* python(const char* expression) {
    PyObject* scope = PyDict_New();
    PyDict_SetItemString(scope, "__builtins__", PyEval_GetBuiltins());
    PyObject* object = PyRun_String(expression, Py_eval_input, scope, scope);
    // The result holds its own reference, so the namespace can go before the object is used.
    Py_DECREF(scope);
    if (object == nullptr) PyErr_Print();
    return object;
}

// The ints an iterator yields until it ends or fails; "!" marks a failure and stops.
std::string walk(morvel::vm::SeqIter& iterator, int limit = 100) {
    std::string seen;
    // The limit keeps an iterator that never reports its end from hanging the test; the trailing
    // \"...\" shows that it was reached.
    for (int i = 0; i < limit; ++i) {
        auto next = seq_iter_next(iterator);
        // Two layers are tested in turn: the outer one is empty-handed when the fetch failed, the
        // inner one when the sequence has ended.
        if (!next) return seen + "!" + next.error().message();
        if (!*next) return seen;
        seen += std::to_string((*next)->as_int()) + " ";
    }
    return seen + "...";
}

// The tests compare two ways to advance the same kind of iterator: seq_iter_next, which handles
// every item and reports errors, and seq_iter_next_immediate, which may decline an item and leave
// it to the first.
class SeqIterTest : public CountedTest {};

TEST_F(SeqIterTest, walks_lists_and_tuples_and_keeps_reporting_the_end) {
    for (const char* sequence : {"[1, 2, 3]", "(1, 2, 3)"}) {
        PyObject* object = python(sequence);
        morvel::py::Ref iterator = seq_iter_new(object);
        ASSERT_TRUE(iterator);
        morvel::vm::SeqIter* state = as_seq_iter(iterator.get());
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(walk(*state), "1 2 3 ") << sequence;
        EXPECT_EQ(walk(*state), "") << "the end is reported again";
        Py_DECREF(object);
    }
    PyObject* empty = python("()");
    morvel::py::Ref over_empty = seq_iter_new(empty);
    EXPECT_EQ(walk(*as_seq_iter(over_empty.get())), "");
    Py_DECREF(empty);

    PyObject* other = python("iter([1])");
    EXPECT_EQ(as_seq_iter(other), nullptr) << "another iterator is not a SeqIter";
    Py_DECREF(other);
}

TEST_F(SeqIterTest, a_list_that_changes_during_the_loop) {
    PyObject* growing = python("[1, 2]");
    morvel::py::Ref iterator = seq_iter_new(growing);
    morvel::vm::SeqIter& state = *as_seq_iter(iterator.get());
    PyObject* three = PyLong_FromLong(3);
    // PyList_Append takes its own reference, so `three` is still released at the end of the test.
    PyList_Append(growing, three);
    EXPECT_EQ(walk(state), "1 2 ") << "items appended after the start are not visited";

    PyObject* replaced = python("[1, 2, 3]");
    morvel::py::Ref second = seq_iter_new(replaced);
    morvel::vm::SeqIter& state2 = *as_seq_iter(second.get());
    // Takes the 1 first, so the replacement below happens with the loop under way and the last
    // item still ahead.
    ASSERT_TRUE(seq_iter_next(state2).ok());
    // PyList_SetItem takes over the reference to the new 30, so unlike `three` it needs no release
    // here.
    PyList_SetItem(replaced, 2, PyLong_FromLong(30));
    EXPECT_EQ(walk(state2), "2 30 ") << "a replaced item not yet reached is seen with its new value";

    PyObject* shrinking = python("[1, 2, 3]");
    morvel::py::Ref third = seq_iter_new(shrinking);
    morvel::vm::SeqIter& state3 = *as_seq_iter(third.get());
    ASSERT_TRUE(seq_iter_next(state3).ok());
    // Leaves [3] with the index at 1. That is still below the starting length of 3 but past the
    // present length of 1, so the fetch fails instead of ending the loop quietly.
    PySequence_DelSlice(shrinking, 0, 2);
    auto failed = seq_iter_next(state3);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), morvel::vm::VMErrorKind::IndexError);
    EXPECT_EQ(failed.error().message(), "list index out of range");
    EXPECT_EQ(state3.index, 1u) << "a failed fetch does not advance";

    for (PyObject* o : {growing, three, replaced, shrinking}) Py_DECREF(o);
}

// Items at the edges of what the inline step serves: ints around one machine digit (2**30),
// big ints, floats of every kind, the singletons, and objects that only look like numbers.
TEST_F(SeqIterTest, the_inline_step_gives_the_words_of_the_general_step_or_leaves_the_item_to_it) {
    struct Row {
        const char* item;
        bool immediate;  // whether the inline step serves it
    };
    const Row rows[] = {
        {"0", true}, {"-5", true}, {"257", true}, {"2 ** 30 - 1", true}, {"-(2 ** 30 - 1)", true},
        {"2 ** 30", false}, {"-(2 ** 30)", false}, {"2 ** 46", false}, {"2 ** 70", false}, {"-(2 ** 70)", false},
        {"1.5", true}, {"-0.0", true}, {"float('inf')", true}, {"float('nan')", true}, {"None", true},
        {"True", true}, {"False", true},
        {"type('I', (int,), {})(7)", false}, {"type('F', (float,), {})(2.5)", false}, {"'x'", false},
        {"(1, 2)", false}, {"1j", false},
    };
    for (const Row& row : rows) {
        // Lists and tuples store their items differently, so each item is tried in both.
        for (const char* shape : {"[%s]", "(%s,)"}) {
            char text[128];
            std::snprintf(text, sizeof text, shape, row.item);
            PyObject* sequence = python(text);
            ASSERT_NE(sequence, nullptr) << text;
            // Two iterators over one sequence keep separate indexes, so the general step can
            // supply the expected word without moving the one under test.
            morvel::py::Ref fast_iterator = seq_iter_new(sequence);
            morvel::py::Ref slow_iterator = seq_iter_new(sequence);
            morvel::vm::SeqIter& fast = *as_seq_iter(fast_iterator.get());
            morvel::vm::SeqIter& slow = *as_seq_iter(slow_iterator.get());
            auto expected = seq_iter_next(slow);
            ASSERT_TRUE(expected.ok() && expected->has_value()) << text;
            Value got = Value::nil();
            // Returns 1 when the item was served, 0 at the end and -1 when the item is left to the
            // general step.
            const int stepped = seq_iter_next_immediate(fast, got);
            if (row.immediate) {
                EXPECT_EQ(stepped, 1) << text;
                // The raw bits are compared because float equality would not do: NaN differs from
                // itself, and -0.0 equals 0.0.
                EXPECT_EQ(got.bits, (*expected)->bits) << text << ": the same word as the general step";
                EXPECT_EQ(fast.index, 1u) << text;
                EXPECT_EQ(seq_iter_next_immediate(fast, got), 0) << text << ": then the end";
            } else {
                EXPECT_EQ(stepped, -1) << text;
                // The index must stay put, since the general step is to fetch this same item next;
                // advancing here would skip it.
                EXPECT_EQ(fast.index, 0u) << text << ": nothing taken";
                EXPECT_EQ(got.bits, Value::nil().bits) << text;
            }
            morvel::values::StructRegistry registry;
            // The general step may have returned a counted value, such as a big integer or an
            // object handle, which has to be given up. The registry is there for the call's sake;
            // no item is a struct.
            morvel::vm::vm_value_discard(registry, **expected);
            Py_DECREF(sequence);
        }
    }
}

TEST_F(SeqIterTest, the_inline_step_leaves_a_list_that_shrank_to_the_general_step) {
    PyObject* shrinking = python("[1, 2, 3]");
    morvel::py::Ref iterator = seq_iter_new(shrinking);
    morvel::vm::SeqIter& state = *as_seq_iter(iterator.get());
    Value got = Value::nil();
    ASSERT_EQ(seq_iter_next_immediate(state, got), 1);
    EXPECT_EQ(got, Value::small_int(1));
    PySequence_DelSlice(shrinking, 0, 3);
    // The answer is -1 and not 0: by the starting length of 3 the loop is not over, and the
    // general step is the one that can report the error.
    EXPECT_EQ(seq_iter_next_immediate(state, got), -1) << "past the list's new end";
    EXPECT_EQ(state.index, 1u);
    auto failed = seq_iter_next(state);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "list index out of range");
    Py_DECREF(shrinking);
}

TEST_F(SeqIterTest, a_loop_over_a_list_in_the_vm_yields_each_item_once) {
    morvel::vm::VM vm;
    vm_test::TestHost host;
    vm_test::Assembler code;
    // total = 0; for x in [10, 20, 30] { total = total + x }; total
    code.load_int(0).store_local("total");
    code.load_const(vm_test::py_eval("[10, 20, 30]")).op(OpCode::GetIter);
    uint32_t loop = code.here();
    // The jump's target is patched once the body is assembled. ForIter puts the next item on the
    // stack, where the Add finds it beneath total, giving 10, 30 and then 60.
    uint32_t exit = code.jump(OpCode::ForIter);
    code.load_local("total").op(OpCode::Add).store_local("total").op(OpCode::Jump, loop);
    code.patch(exit, code.here());
    code.load_local("total").op(OpCode::Halt);
    auto result = vm_test::run(vm, host, code.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(60));
}

}  // namespace
