// The broadcast routines over Python objects: container kinds at every level of a deep map,
// what filters and masks keep, operators with list operands, the routines' error texts, and the
// pure-function registration that never stops a broadcast.
#include "objects/broadcast/broadcast.h"
#include "objects/broadcast/numeric_fast_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using morvel::broadcast::BinarySymbol;
using morvel::broadcast::ElementFunction;
using morvel::broadcast::UnarySymbol;
using morvel::py::Ref;

// Evaluates Python source in one namespace per test; `value(expr)` gives the expression's value.
class BroadcastRoutines : public ::testing::Test {
protected:
    // Builds a fresh namespace for each test. It defines a plain function without `is_pure`, a
    // callable whose class carries both `is_pure` and `__name__`, a context with an empty
    // `pure_functions` set, and a subclass of str. The cases below name these directly in their
    // source strings.
    void SetUp() override {
        scope_ = Ref::steal(PyDict_New());
        // PyEval_GetBuiltins gives a borrowed reference, and the dict takes its own, so nothing
        // needs releasing here. The entry makes names such as `range` and `object` resolvable in
        // this namespace.
        PyDict_SetItemString(scope_.get(), "__builtins__", PyEval_GetBuiltins());
        run("def double(x):\n    return x * 2\n"
            "class Pure:\n    is_pure = True\n    __name__ = 'pure_fn'\n    def __call__(self, x):\n        return x\n"
            "class Ctx:\n    def __init__(self):\n        self.pure_functions = set()\n"
            "class Texts(str):\n    pass\n");
    }
    // Runs statements for their effect on the namespace. A failed ASSERT returns from this helper
    // only, so a test goes on after broken source and reports its later failures too.
    void run(const char* source) {
        Ref ran = Ref::steal(PyRun_String(source, Py_file_input, scope_.get(), scope_.get()));
        ASSERT_TRUE(ran) << error();
    }
    // Uses EXPECT because an ASSERT cannot return from a function with a non-void result. On
    // failure the caller therefore receives an empty Ref, and error() has already taken the
    // exception.
    Ref value(const char* expression) {
        Ref v = Ref::steal(PyRun_String(expression, Py_eval_input, scope_.get(), scope_.get()));
        EXPECT_TRUE(v) << expression << ": " << error();
        return v;
    }
    static std::string repr(const Ref& object) {
        Ref text = Ref::steal(PyObject_Repr(object.get()));
        return text ? PyUnicode_AsUTF8(text.get()) : "<repr failed>";
    }
    // Takes the pending exception out of the interpreter as "Type: message". Reading it also
    // clears the indicator, so the next Python call in the same test starts without a stale error.
    // With nothing raised the text is empty.
    static std::string error() {
        PyObject* raised = PyErr_GetRaisedException();
        if (raised == nullptr) return "";
        // PyErr_GetRaisedException hands over ownership, so this Ref keeps `raised` alive while
        // its text and type name are read.
        Ref held = Ref::steal(raised);
        Ref text = Ref::steal(PyObject_Str(raised));
        return std::string(Py_TYPE(raised)->tp_name) + ": " + (text ? PyUnicode_AsUTF8(text.get()) : "?");
    }
    // The result's repr, or the error's "Type: message".
    static std::string outcome(morvel::py::PyResult<Ref> result) {
        // A failed result leaves its details in Python's error indicator, so the text is fetched
        // from there and not from the result object.
        if (!result) return error();
        return repr(*result);
    }

    // Serves as both globals and locals of the evaluated source, so what run() defines is visible
    // to later value() calls.
    Ref scope_;
};

// Inside a list, a str is a leaf: 'ab' * 2 gives 'abab'. At the top level, iterables other than
// list and tuple are walked and come back as a list: a dict gives its keys, so {'k': 1} becomes
// ['kk'], and Texts('ab') gives its characters. Values that cannot be iterated, such as 5, None or
// a type, go to the function directly, which is why None fails with the operator's own TypeError.
TEST_F(BroadcastRoutines, deep_map_keeps_the_container_kind_at_every_level) {
    Ref f = value("double");
    struct Case {
        const char* target;
        const char* expected;
    } cases[] = {
        {"[1, (2, [3]), 'ab']", "[2, (4, [6]), 'abab']"},
        {"(1, 2)", "(2, 4)"},
        {"5", "10"},
        {"None", "TypeError: unsupported operand type(s) for *: 'NoneType' and 'int'"},
        {"{'k': 1}", "['kk']"},
        {"range(3)", "[0, 2, 4]"},
        {"Texts('ab')", "['aa', 'bb']"},
        {"object", "TypeError: unsupported operand type(s) for *: 'type' and 'int'"},
    };
    // The temporary Refs from value() live until the end of the full expression, so the borrowed
    // pointers passed here stay valid during the call.
    for (const Case& c : cases) EXPECT_EQ(outcome(morvel::broadcast::broadcast_map(value(c.target).get(), f.get())), c.expected) << c.target;
    EXPECT_EQ(outcome(morvel::broadcast::broadcast_map(value("[1]").get(), value("3").get())),
              "TypeError: Broadcast operator must be callable");
}

// Nesting without end has to surface as a Python exception and not exhaust the C++ stack.
TEST_F(BroadcastRoutines, a_list_that_contains_itself_ends_with_a_recursion_error) {
    run("loop = [1]\nloop.append(loop)\n");
    const std::string got = outcome(morvel::broadcast::broadcast_map(value("loop").get(), value("double").get()));
    // `rfind(text, 0)` looks at position 0 alone, so this is a prefix test: the exception type is
    // fixed, its message is left open.
    EXPECT_EQ(got.rfind("RecursionError", 0), 0u) << got;
    // Emptying the list breaks its reference to itself, so plain reference counting can free it.
    run("loop.clear()\n");
}

// The condition's result is only tested for truth, and the element itself is kept. So Abs on 0
// gives 0, which is false, and nothing remains. A scalar target counts as one element and comes
// back in a list: 5 > False keeps [5]. A set also yields a list. In [1, True, 'x'] the first two
// comparisons succeed, but the third raises and no partial result is returned.
TEST_F(BroadcastRoutines, filters_keep_the_original_elements_and_the_tuple_kind) {
    struct Case {
        const char* target;
        ElementFunction condition;
        const char* expected;
    } cases[] = {
        {"(0, 1, 2)", ElementFunction::unary(UnarySymbol::Not), "(0,)"},
        {"[1, True, 'x']", ElementFunction::binary(BinarySymbol::Ge, Py_True),
         "TypeError: '>=' not supported between instances of 'str' and 'bool'"},
        {"5", ElementFunction::binary(BinarySymbol::Gt, Py_False), "[5]"},
        {"0", ElementFunction::unary(UnarySymbol::Abs), "[]"},
        {"{3, 4}", ElementFunction::binary(BinarySymbol::Eq, Py_True), "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(morvel::broadcast::broadcast_filter(value(c.target).get(), c.condition)), c.expected) << c.target;
    // Compared with True, which counts as 1: 1.5, 2 and True pass, 0 does not. The mix of float,
    // int and bool would reveal a filter that returns converted numbers.
    Ref mixed = value("[1.5, 2, True, 0]");
    auto kept = morvel::broadcast::broadcast_filter(mixed.get(), ElementFunction::binary(BinarySymbol::Ge, Py_True));
    ASSERT_TRUE(kept) << error();
    EXPECT_EQ(repr(*kept), "[1.5, 2, True]");
    EXPECT_EQ(PyList_GET_ITEM(kept->get(), 2), Py_True) << "the element itself, not a converted number";
    EXPECT_EQ(outcome(morvel::broadcast::broadcast_filter(mixed.get(), value("1").get())),
              "TypeError: Filter condition must be callable");
}

// These follow Python's `or` and `and`, which return one of their two values and not a bool. With
// operand 0, `'' or 0` gives 0, so the empty string is replaced, while 1 stays. For `and`, 0 is
// returned as the element and 2 gives way to the operand 0.
TEST_F(BroadcastRoutines, logical_operators_give_an_element_or_the_operand) {
    Ref zero = value("0");
    EXPECT_EQ(outcome(morvel::broadcast::broadcast_map(value("[0, 1, '']").get(), ElementFunction::logical_or(zero.get()))),
              "[0, 1, 0]");
    EXPECT_EQ(outcome(morvel::broadcast::broadcast_map(value("(0, 2)").get(), ElementFunction::logical_and(zero.get()))),
              "(0, 0)");
}

// The mask must have one real bool per element. [1, 0] is refused although its items have truth
// values, and the empty mask passes the type check and fails on size instead. A str target is read
// by characters and gives a list, whereas a tuple stays a tuple.
TEST_F(BroadcastRoutines, masks_select_at_true_positions) {
    struct Case {
        const char* target;
        const char* mask;
        const char* expected;
    } cases[] = {
        {"[1, 2, 3]", "[True, False, True]", "[1, 3]"},
        {"(1, 2)", "(True, False)", "(1,)"},
        {"'ab'", "[False, True]", "['b']"},
        {"[1, 2]", "[]", "ValueError: Mask size mismatch: target has 2 elements, mask has 0"},
        {"[1, 2]", "[1, 0]", "TypeError: Mask must be a list or tuple of booleans"},
        {"7", "[True]", "TypeError: Cannot filter int with boolean mask"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(morvel::broadcast::broadcast_mask_select(value(c.target).get(), value(c.mask).get())),
                  c.expected)
            << c.target << " " << c.mask;
    // An empty list or tuple counts as a mask, since no element contradicts it. One non-bool item
    // is enough to refuse: 1 equals True but is not a bool. A set is refused even when it holds
    // just True.
    struct MaskCase {
        const char* candidate;
        bool is_mask;
    } masks[] = {{"[]", true}, {"(True,)", true}, {"[True, 1]", false}, {"'ab'", false}, {"{True}", false}};
    for (const MaskCase& m : masks) {
        auto answer = morvel::broadcast::is_bool_mask(value(m.candidate).get());
        // Two layers are checked: first that the question could be answered, then the answer
        // itself.
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, m.is_mask) << m.candidate;
    }
}

// A list operand is matched against the innermost rows, not the outer list: with [10, 20], row [3,
// 4] becomes [3+10, 4+20] = [13, 24]. A str operand counts as one value, so '!' is added to each
// item. With is_filter the operator's result decides what stays: 1 > 0 and 3 > 1 hold but 5 > 9
// does not, and `% 2` keeps 1 and 3 because their remainder is non-zero.
TEST_F(BroadcastRoutines, operators_pair_lists_row_by_row) {
    struct Case {
        const char* target;
        BinarySymbol symbol;
        const char* operand;
        bool is_filter;
        const char* expected;
    } cases[] = {
        {"[[1, 2], [3, 4]]", BinarySymbol::Add, "[10, 20]", false, "[[11, 22], [13, 24]]"},
        {"((1, 2),)", BinarySymbol::Mul, "(2, 3)", false, "((2, 6),)"},
        {"[1, 2]", BinarySymbol::Add, "[1, 2, 3]", false, "ValueError: Broadcast size mismatch: 2 vs 3"},
        {"5", BinarySymbol::Add, "[1]", false, "TypeError: Cannot broadcast int with list"},
        {"[1, 5, 3]", BinarySymbol::Gt, "[0, 9, 1]", true, "[1, 3]"},
        {"('a', 'b')", BinarySymbol::Add, "'!'", false, "('a!', 'b!')"},
        {"[1, 2, 3]", BinarySymbol::Mod, "2", true, "[1, 3]"},
        {"[1, 0]", BinarySymbol::FloorDiv, "0", false, "ZeroDivisionError: integer division or modulo by zero"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(morvel::broadcast::broadcast_operator(value(c.target).get(), c.symbol, value(c.operand).get(),
                                                                c.is_filter)),
                  c.expected)
            << c.target;
}

// An empty outer result means "not covered", which differs from an error: the caller can still
// take the general route. The declined rows cover empty, mixed, nested and non-sequence targets,
// operators outside the fast set, and operands that are not numbers.
TEST_F(BroadcastRoutines, fast_paths_decline_what_they_do_not_cover) {
    struct Case {
        const char* target;
        const char* symbol;
        const char* operand;
    } declined[] = {
        {"[]", "+", "1"},           {"[1, 'a']", "+", "1"},   {"[[1]]", "*", "2"}, {"[1, 2]", "&", "1"},
        {"[1, 2]", "+", "'a'"},     {"[1, 2]", "and", "1"},   {"range(3)", "+", "1"},
        {"[1, 2]", "+", "None"},    {"[1.5]", "+", "[1]"},
    };
    for (const Case& c : declined) {
        EXPECT_FALSE(morvel::broadcast::broadcast_simd_map(value(c.target).get(), c.symbol, value(c.operand).get()))
            << c.target << " " << c.symbol;
    }
    EXPECT_FALSE(morvel::broadcast::broadcast_simd_filter(value("[1, 2]").get(), "+", value("1").get()))
        << "a filter has fast paths for comparisons only";
    // A numeric mix is covered, and each item keeps its natural result type: 1 * 2 = 2, 2.5 * 2 =
    // 5.0, and True * 2 = 2 as an int. Both layers must hold a value before the double dereference
    // below.
    auto mapped = morvel::broadcast::broadcast_simd_map(value("(1, 2.5, True)").get(), "*", value("2").get());
    ASSERT_TRUE(mapped && *mapped);
    EXPECT_EQ(repr(**mapped), "(2, 5.0, 2)");
    // Here the path does cover the input but the computation fails, so the outer layer is set and
    // the inner one carries the Python error. Declining instead would hide which route raised it.
    auto raised = morvel::broadcast::broadcast_simd_map(value("[4, 0.0]").get(), "/", value("0").get());
    ASSERT_TRUE(raised);
    EXPECT_EQ(outcome(std::move(*raised)), "ZeroDivisionError: division by zero");
}

// Registration stores the function's `__name__` and not the object: the set ends up holding
// 'pure_fn'. `double` has no `is_pure` attribute and is passed over without an error.
TEST_F(BroadcastRoutines, pure_functions_are_registered_and_failures_ignored) {
    Ref context = value("Ctx()");
    morvel::broadcast::register_pure_function(value("Pure()").get(), context.get());
    morvel::broadcast::register_pure_function(value("double").get(), context.get());
    EXPECT_EQ(repr(Ref::steal(PyObject_GetAttrString(context.get(), "pure_functions"))), "{'pure_fn'}");
    // A bare object() lacks the `pure_functions` attribute. The failed lookup must be cleared
    // inside the call, because an exception left pending would surface at some unrelated Python
    // call later.
    morvel::broadcast::register_pure_function(value("Pure()").get(), value("object()").get());
    EXPECT_FALSE(PyErr_Occurred()) << "a context without pure_functions is no error";
}

}  // namespace
