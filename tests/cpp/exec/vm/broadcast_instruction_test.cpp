// The Broadcast instruction as the dispatch loop runs it: which operands its flags pop and in
// what order, what the host is handed, the ND forms it refuses, and that every popped operand
// and the result are given back on success and on failure.
#include "vm_test_support.h"

#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/vm_error.h"

#include <string>

namespace vm_test {
namespace {

using morvel::py::Ref;
using morvel::vm::VM;

// Answers a broadcast with the tuple (target, operator, operand or None, is_filter), or fails.
class BroadcastHost : public TestHost {
public:
    morvel::Result<PyObject*, VMError> broadcast(PyObject* target, PyObject* op, PyObject* operand,
                                                 bool is_filter) override {
        ++calls;
        if (fail) return morvel::err(VMError::type_error("refused"));
        return Py_BuildValue("(OOOO)", target, op, operand != nullptr ? operand : Py_None,
                             is_filter ? Py_True : Py_False);
    }
    int calls = 0;
    bool fail = false;
};

class BroadcastInstructionTest : public CountedTest {};

// Pushes the Python values of `pushed` in order, runs Broadcast `arg` and gives str() of the
// result or the error's display text.
std::string run_broadcast(std::initializer_list<const char*> pushed, uint32_t arg, BroadcastHost& host) {
    VM vm;
    Assembler code;
    for (const char* expression : pushed) code.load_const(py_eval(expression));
    code.op(OpCode::Broadcast, arg).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    if (!result) return morvel::vm::vm_error_display(result.error());
    std::string text = text_of(*result);
    release(vm, *result);
    return text;
}

TEST_F(BroadcastInstructionTest, flags_choose_the_operands_and_the_mode) {
    struct Case {
        std::initializer_list<const char*> pushed;
        uint32_t arg;
        const char* expected;
    } cases[] = {
        {{"[1, 2]", "abs"}, 0, "([1, 2], <built-in function abs>, None, False)"},
        {{"[1, 2]", "'not'"}, 1, "([1, 2], 'not', None, True)"},
        {{"[1, 2]", "'+'", "10"}, 2, "([1, 2], '+', 10, False)"},
        {{"[1, 2]", "'>'", "(1,)"}, 3, "([1, 2], '>', (1,), True)"},
        // Three values below a two-operand form: the deepest stays untouched.
        {{"'below'", "[3]", "len"}, 0, "([3], <built-in function len>, None, False)"},
    };
    for (const Case& c : cases) {
        BroadcastHost host;
        EXPECT_EQ(run_broadcast(c.pushed, c.arg, host), c.expected) << c.arg;
        EXPECT_EQ(host.calls, 1);
    }
}

TEST_F(BroadcastInstructionTest, nd_forms_and_host_failures_give_their_error) {
    // The ND forms are ND work, which goes to the host's ND operations, not to its broadcast.
    for (uint32_t arg : {4u, 8u, 12u, 15u}) {
        BroadcastHost host;
        EXPECT_EQ(run_broadcast({"[1]", "abs"}, arg, host), "ND operations are not available on this host") << arg;
        EXPECT_EQ(host.calls, 0);
    }
    BroadcastHost refusing;
    refusing.fail = true;
    EXPECT_EQ(run_broadcast({"[1]", "'+'", "[2**70]"}, 2, refusing), "TypeError: refused");
}

TEST_F(BroadcastInstructionTest, a_host_without_broadcasting_says_so) {
    VM vm;
    TestHost host;
    Assembler code;
    code.load_const(py_eval("[1]")).load_const(py_eval("abs")).op(OpCode::Broadcast, 0).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result);
    EXPECT_EQ(morvel::vm::vm_error_display(result.error()), "Broadcasting is not available on this host");
}

}  // namespace
}  // namespace vm_test
