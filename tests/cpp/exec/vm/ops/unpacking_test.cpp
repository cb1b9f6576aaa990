// Unpacking: the order of the pushed items, the star list, the count errors, non-iterables,
// iterables read to their end, errors raised while iterating, and a stack left as it was on
// every error.
#include "ops_test_support.h"

#include "exec/vm/unpacking.h"
#include "exec/vm/value_stack.h"

namespace unpacking_test {

using namespace opstest;
using morvel::vm::ValueStack;
using morvel::vm::ops::unpack_sequence;
using morvel::vm::ops::unpack_starred;

// Each row names an operation, its argument and an iterable, and run carries it out on a fresh
// stack. It returns the pushed words from the top down, or the error as a single line, so one
// comparison covers both. Words owns the iterable, while run releases what was pushed.
enum class Kind { Sequence, Starred };

struct Row {
    Kind kind;
    // For Sequence this is the number of targets. For Starred the low byte counts the targets
    // after the star and the next byte those before it: 0x0302 is three before and two after, so
    // at least 5 items are needed. Higher bits are ignored, and 0x10101 acts like 257.
    uint32_t argument;
    const char* iterable;
    // The words pushed, from the top of the stack down, each as "kind repr"; or the error.
    std::vector<std::string> expect;
};

// The stack holds a marker below the pushed words; the words above it are described from the
// top down and given back.
std::vector<std::string> run(const Row& row, Words& words) {
    ValueStack stack;
    stack.push(Value::small_int(-99));
    Value iterable = words.of(row.iterable);
    auto result = row.kind == Kind::Sequence ? unpack_sequence(iterable, row.argument, stack)
                                             : unpack_starred(iterable, row.argument, stack);
    std::vector<std::string> seen;
    if (!result) {
        // Size 1 is the marker alone: items already read before the failure must not stay pushed.
        EXPECT_EQ(stack.size(), 1u) << "an error left words on the stack";
        seen.push_back(describe(result.error()));
    }
    while (stack.size() > 1) {
        Value top = stack.pop_or_nil();
        seen.push_back(describe(top));
        // A popped word's count belongs to whoever popped it, so it is given back once described.
        release(top);
    }
    // The marker shows that nothing below the pushed words was taken or overwritten.
    EXPECT_EQ(stack.pop_or_nil(), Value::small_int(-99));
    return seen;
}

class Unpacking : public BalancedTest {};

TEST_F(Unpacking, SequencesPushItemZeroLast) {
    // Item zero is pushed last so that it is popped first, for the first target. A dict yields its
    // keys. The error names the Python type, so small and big ints both read int. boom() yields
    // one item and then raises, and its IndexError is reported instead of a count error.
    const Row rows[] = {
        {Kind::Sequence, 2, "(1, 2)", {"int 1", "int 2"}},
        {Kind::Sequence, 3, "[2**60, 'a', None]", {"big 1152921504606846976", "object 'a'", "nil None"}},
        {Kind::Sequence, 2, "{'a': 1, 'b': 2}", {"object 'a'", "object 'b'"}},
        {Kind::Sequence, 2, "'xy'", {"object 'x'", "object 'y'"}},
        {Kind::Sequence, 0, "()", {}},
        {Kind::Sequence, 1, "range(7, 8)", {"int 7"}},
        {Kind::Sequence, 2, "[1, 2, 3]", {"RuntimeError: Cannot unpack 3 values into 2 variables"}},
        {Kind::Sequence, 3, "(1,)", {"RuntimeError: Cannot unpack 1 values into 3 variables"}},
        {Kind::Sequence, 2, "5", {"TypeError: Cannot unpack non-iterable int"}},
        {Kind::Sequence, 1, "None", {"TypeError: Cannot unpack non-iterable NoneType"}},
        {Kind::Sequence, 2, "2**60", {"TypeError: Cannot unpack non-iterable int"}},
        {Kind::Sequence, 2, "boom()", {"IndexError: boom"}},
    };
    for (const Row& row : rows) {
        Words words;
        SCOPED_TRACE(row.iterable);
        EXPECT_EQ(run(row, words), row.expect);
    }
}

TEST_F(Unpacking, StarredTargetsTakeTheMiddleAsAList) {
    // Two items for 257 are just enough, and the star gets an empty list. Argument 0 has no plain
    // targets, so the star takes everything.
    const Row rows[] = {
        {Kind::Starred, 257, "[1, 2, 3, 4]", {"int 1", "object [2, 3]", "int 4"}},
        {Kind::Starred, 257, "[1, 2]", {"int 1", "object []", "int 2"}},
        {Kind::Starred, 0, "(1, 2, 3)", {"object [1, 2, 3]"}},
        {Kind::Starred, 2, "'abc'", {"object ['a']", "object 'b'", "object 'c'"}},
        {Kind::Starred, 0x200, "range(4)", {"int 0", "int 1", "object [2, 3]"}},
        {Kind::Starred, 0x10101, "[1, 2, 3]", {"int 1", "object [2]", "int 3"}},
        {Kind::Starred, 257, "[1]", {"RuntimeError: Not enough values to unpack (expected at least 2, got 1)"}},
        {Kind::Starred, 0x0302, "'abcd'", {"RuntimeError: Not enough values to unpack (expected at least 5, got 4)"}},
        {Kind::Starred, 257, "1.5", {"TypeError: Cannot unpack non-iterable float"}},
        {Kind::Starred, 0, "boom()", {"IndexError: boom"}},
    };
    for (const Row& row : rows) {
        Words words;
        SCOPED_TRACE(row.iterable);
        EXPECT_EQ(run(row, words), row.expect);
    }
}

TEST_F(Unpacking, GeneratorsAreReadToTheirEndEvenWhenTheCountIsWrong) {
    {
        Words words;
        // The row's own expect stays empty because run does not read it. All five items are
        // consumed for two targets, which is how the message knows the total.
        EXPECT_EQ(run({Kind::Sequence, 2, "gen(5)", {}}, words),
                  std::vector<std::string>{"RuntimeError: Cannot unpack 5 values into 2 variables"});
    }
    PyObject* consumed = eval("consumed");
    EXPECT_EQ(PyLong_AsLong(consumed), 5);
    Py_DECREF(consumed);
    {
        Words words;
        EXPECT_EQ(run({Kind::Starred, 0x0104, "gen(3)", {}}, words),
                  std::vector<std::string>{"RuntimeError: Not enough values to unpack (expected at least 5, got 3)"});
    }
    // gen sets the counter back to 0 when it starts, so this reads 3 and not 5 + 3.
    consumed = eval("consumed");
    EXPECT_EQ(PyLong_AsLong(consumed), 3);
    Py_DECREF(consumed);
}

}  // namespace unpacking_test
