// The tree-walking executor's decision order over broadcast operators: symbols, callables,
// functions named by a global, masks, nodes evaluated through the executor, ND operators, and the
// error of each wrong request.
#include "objects/broadcast/apply_broadcast.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using morvel::broadcast::BroadcastEnvironment;
using morvel::py::Ref;

// Stands for the executor: a `Node` object evaluates to its `value`, every other object to itself.
morvel::py::PyResult<Ref> evaluate_node(void*, PyObject* node) {
    // The type is recognised by name because the class exists only in the Python script run by
    // SetUp.
    if (std::string(Py_TYPE(node)->tp_name) != "Node") return Ref::borrow(node);
    PyObject* value = PyObject_GetAttrString(node, "value");
    if (value == nullptr) return morvel::py::error_already_set();
    // The attribute lookup returns a new reference, so it is stolen here, whereas the node above
    // still belongs to the caller and is borrowed.
    return Ref::steal(value);
}

morvel::py::PyResult<Ref> nd_items(void*, bool recursion, PyObject* target, PyObject* function) {
    // Returns its own arguments as a tuple instead of computing anything, so a test can read from
    // the result which operator, target and function arrived.
    return Ref::steal(Py_BuildValue("(sOO)", recursion ? "~~" : "~>", target, function));
}

class ApplyBroadcast : public ::testing::Test {
protected:
    // Every test gets a new namespace and thus a new `Ctx` class, so names registered in
    // `pure_functions` by one test are not seen by the next.
    void SetUp() override {
        scope_ = Ref::steal(PyDict_New());
        // The expressions of the cases use builtins such as `abs`, `len` and `str`, which are
        // found through this entry.
        PyDict_SetItemString(scope_.get(), "__builtins__", PyEval_GetBuiltins());
        // The script runs with one dict as both globals and locals, so its names are visible to
        // the expressions evaluated later. `Node.__str__` gives errors a fixed text such as
        // "Node(3)", and the `+` entry in `glob` exists to compete with the operator symbol.
        Ref ran = Ref::steal(PyRun_String(
            "class Node:\n    def __init__(self, value):\n        self.value = value\n"
            "    def __str__(self):\n        return 'Node(' + repr(self.value) + ')'\n"
            "class Pure:\n    is_pure = True\n    __name__ = 'halve'\n    def __call__(self, x):\n        return x / 2\n"
            "class Ctx:\n    pure_functions = set()\n"
            "glob = {'twice': lambda x: x * 2, '+': lambda x: 'global plus', 'answer': 42}\n",
            Py_file_input, scope_.get(), scope_.get()));
        ASSERT_TRUE(ran);
        context_ = value("Ctx()");
        // The environment holds plain pointers. The dict is released into it and taken back by
        // `globals_` on the next line, and `context_` keeps the other object, so both members must
        // live as long as the environment is used. The ND callback stays null here.
        environment_ = BroadcastEnvironment{value("glob").release(), context_.get(), nullptr, &evaluate_node, nullptr};
        globals_ = Ref::steal(environment_.globals);
    }
    Ref value(const char* expression) {
        Ref v = Ref::steal(PyRun_String(expression, Py_eval_input, scope_.get(), scope_.get()));
        // An EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(v) << expression;
        return v;
    }
    // The result's repr, or the error as "Type: message".
    std::string outcome(const char* target, const char* op, const char* operand, bool is_filter,
                        const BroadcastEnvironment* environment = nullptr) {
        Ref t = value(target);
        Ref o = value(op);
        // A null operand means that the request has none, which is not the same as passing
        // Python's None.
        Ref x = operand != nullptr ? value(operand) : Ref();
        auto result = morvel::broadcast::apply_broadcast(environment ? *environment : environment_, t.get(), o.get(),
                                                         x.get(), is_filter);
        if (!result) {
            // Fetching the exception also clears it, so the next case does not start with an error
            // pending.
            Ref raised = Ref::steal(PyErr_GetRaisedException());
            Ref text = Ref::steal(PyObject_Str(raised.get()));
            return std::string(Py_TYPE(raised.get())->tp_name) + ": " + PyUnicode_AsUTF8(text.get());
        }
        // The repr tells a list from a tuple and 2 from 2.0, so the cases also check that the
        // container kind is kept.
        Ref text = Ref::steal(PyObject_Repr(result->get()));
        return PyUnicode_AsUTF8(text.get());
    }

    Ref scope_;
    Ref context_;
    Ref globals_;
    BroadcastEnvironment environment_;
};

TEST_F(ApplyBroadcast, maps_follow_the_decision_order) {
    struct Case {
        const char* target;
        const char* op;
        const char* operand;
        const char* expected;
    } cases[] = {
        {"[1, 2]", "'+'", "1", "['global plus', 'global plus']"},  // a global under a symbol wins
        {"(1, 2)", "'-'", "1", "(0, 1)"},
        {"[[1, 2], [3]]", "'*'", "2", "[[2, 4], [6]]"},
        {"[[1, 2], [3, 4]]", "'-'", "[1, 2]", "[[0, 0], [2, 2]]"},
        {"[1, 2]", "'-'", "[1, 2, 3]", "ValueError: Broadcast size mismatch: 2 vs 3"},
        {"[1, 2, 3]", "[True, False, True]", nullptr, "[1, 3]"},
        {"(1, 2)", "Node([True, False])", nullptr, "(1,)"},
        {"[1, 2, 3]", "[1, 0, 1]", nullptr, "TypeError: Mask must be a list or tuple of booleans, got list with non-boolean elements"},
        {"[1, 2]", "[]", nullptr, "ValueError: Mask size mismatch: target has 2 elements, mask has 0"},
        {"[1, 2]", "'-'", nullptr, "[-1, -2]"},  // the unary form `xs.[-]`
        {"(1, -2)", "'-'", nullptr, "(-1, 2)"},
        {"[1, 2]", "'*'", nullptr, "ValueError: Binary operator '*' requires an operand"},
        {"[1, 0]", "'not'", nullptr, "[False, True]"},
        {"[-1, 2]", "'abs'", "7", "[1, 2]"},
        {"[0, 1]", "'or'", "5", "[5, 1]"},
        {"[0, 1]", "'and'", nullptr, "ValueError: Operator 'and' requires an operand"},
        {"[1, 2]", "'xor'", "1", "ValueError: Unknown broadcast operator: xor"},
        {"['ab', 'c']", "'twice'", nullptr, "['abab', 'cc']"},
        {"[1]", "'answer'", nullptr, "ValueError: Unknown broadcast operator: answer"},
        {"[1, 2]", "Node(abs)", "9", "[1, 2]"},
        {"[1, 2]", "Node(3)", nullptr, "TypeError: Invalid broadcast operator: Node(3)"},
        {"[4]", "Pure()", nullptr, "[2.0]"},
        {"[1]", "'~~'", nullptr, "ValueError: ND operator '~~' requires an operand (lambda or function)"},
        {"[1]", "'~>'", nullptr, "ValueError: ND operator '~>' requires an operand (function)"},
        {"[1]", "'~>'", "abs", "RuntimeError: ND broadcasts are not supported yet"},
    };
    // A flat operand lines up with the innermost lists: `[[1, 2], [3, 4]]` minus `[1, 2]` gives
    // `[[0, 0], [2, 2]]`. A list as operator is a mask and must hold real booleans, so `[1, 0, 1]`
    // is refused. An operand that is not needed is ignored, as the 7 given to `abs`, and a global
    // that cannot be called, like `answer`, counts as unknown.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.target, c.op, c.operand, false), c.expected) << c.target << " " << c.op;
}

// A filter returns the original elements whose result is true, not the results. Unary `-` over
// `[1, 0, -3]` computes -1, 0 and 3, so it keeps 1 and -3 unchanged. A plain value is treated as
// one element: 5 filtered by `bool` gives `[5]`.
TEST_F(ApplyBroadcast, filters_follow_the_decision_order) {
    struct Case {
        const char* target;
        const char* op;
        const char* operand;
        const char* expected;
    } cases[] = {
        {"[1, 2, 3]", "'>'", "1", "[2, 3]"},
        {"(0, 1, 2)", "'not'", nullptr, "(0,)"},
        {"[1, 0, -3]", "'-'", nullptr, "[1, -3]"},  // the unary form `xs.[if -]`
        {"[1, 2, 3]", "'>'", nullptr, "ValueError: Filter operator '>' requires an operand"},
        {"[10, 20, 30]", "'>'", "[5, 25, 29]", "[10, 30]"},  // element by element, as in a map
        {"(10, 20)", "'=='", "(10, 21)", "(10,)"},
        {"[[1, 5], [7, 2]]", "'>'", "[2, 2]", "[[5], [7]]"},
        {"[1, 2]", "'>'", "[1]", "ValueError: Broadcast size mismatch: 2 vs 1"},
        {"5", "'>'", "[1]", "TypeError: Cannot broadcast int with list"},
        {"[1, 2, 3]", "'%'", "2", "[1, 3]"},
        {"[0, 2]", "'or'", nullptr, "ValueError: Filter operator 'or' requires an operand"},
        {"[0, 2]", "'and'", "1", "[2]"},
        {"[1]", "'=>'", "1", "ValueError: Unknown filter operator: =>"},
        {"5", "Node(bool)", nullptr, "[5]"},
        {"[1, 2]", "Node(1)", nullptr, "TypeError: Invalid filter condition: Node(1)"},
        {"[1, 2, 3]", "Node([True, False, True])", nullptr, "[1, 3]"},  // a mask selects
        {"(1, 2)", "[False, True]", nullptr, "(2,)"},
        {"[1, 2]", "[1, 0]", nullptr, "TypeError: Invalid filter condition: [1, 0]"},
        {"['a', 'bb']", "len", "99", "['a', 'bb']"},
    };
    // Nesting is kept while filtering: `[[1, 5], [7, 2]]` with `>` and `[2, 2]` keeps 5 in the
    // first row and 7 in the second. A list without real booleans is an invalid condition here,
    // where a map reports a mask error.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.target, c.op, c.operand, true), c.expected) << c.target << " " << c.op;
}

// The order of the steps matters: the filter runs while the set is still empty, and only then does
// the map add to it. The set belongs to the class, so `Ctx.pure_functions` reads the same one the
// context instance offers.
TEST_F(ApplyBroadcast, pure_functions_are_registered_by_maps_only) {
    // Halving 4 gives 2.0, which is true, so the filter keeps the original 4.
    EXPECT_EQ(outcome("[4]", "Pure()", nullptr, true), "[4]");
    // The set is read through a map as well; with no elements `len` is not called and the result
    // is an empty list.
    EXPECT_EQ(outcome("Ctx.pure_functions", "len", nullptr, false), "[]") << "a filter registers nothing";
    EXPECT_EQ(outcome("[4]", "Pure()", nullptr, false), "[2.0]");
    // The entry is the function's `__name__`, not the object. `len` was used in a map before this
    // and is absent, as it has no `is_pure`.
    EXPECT_EQ(outcome("Ctx.pure_functions", "str", nullptr, false), "['halve']");
}

TEST_F(ApplyBroadcast, nd_operators_go_to_the_executor) {
    // A copy, so that the fixture's environment keeps its null callback.
    BroadcastEnvironment with_nd = environment_;
    with_nd.nd_items = &nd_items;
    // The callback's tuple comes back unchanged and holds the whole target, so the ND operators
    // leave walking the elements to the executor.
    EXPECT_EQ(outcome("[1]", "'~~'", "abs", false, &with_nd), "('~~', [1], <built-in function abs>)");
    EXPECT_EQ(outcome("(1,)", "'~>'", "abs", false, &with_nd), "('~>', (1,), <built-in function abs>)");
}

}  // namespace
