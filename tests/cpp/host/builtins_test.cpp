// The set-up of a standalone host: which names it binds, in which order, and what the Python
// prelude helpers do.
#include "host/builtins.h"

#include "host_package_path.h"

#include "engine/standalone_builtins.h"
#include "runtime/python_values.h"
#include "values/object_table.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace builtins_test {

using morvel::hosts::VMHost;
using morvel::values::Value;

// Builds the host each test works on. A failed registration is recorded with EXPECT, since the
// fatal ASSERT macros cannot be used in a function that returns a value. The caller then gets
// nullptr and must stop with ASSERT_TRUE(host) before using it.
std::unique_ptr<VMHost> new_host() {
    put_host_package_on_path();
    // The engine module installs its builtins (freeze, thaw, ND, RUNTIME, import) at start.
    morvel::engine::install_standalone_builtins();
    auto host = morvel::hosts::host_register_builtins(std::make_shared<morvel::values::StructRegistry>());
    EXPECT_TRUE(host.ok()) << (host.ok() ? "" : host.error().display());
    return host.ok() ? std::move(*host) : nullptr;
}

// Calls the Python object bound under `name` with the arguments and gives back its result.
PyObject* call_global(VMHost& host, const char* name, PyObject* args) {
    // The lookup has two layers: the result can hold an error, and a successful result can still
    // hold no value when the name is unbound. Both must be ruled out before the double dereference
    // below.
    auto word = host.get_global(name);
    EXPECT_TRUE(word.ok() && word->has_value()) << name;
    if (!word.ok() || !word->has_value()) return nullptr;
    auto callable = morvel::vm::value_to_python(**word);
    EXPECT_TRUE(callable.ok());
    // args must be a tuple and stays owned by the caller. The result is a new reference the caller
    // releases, or nullptr with a Python exception pending, which the reduce test relies on.
    return PyObject_CallObject(callable->get(), args);
}

// Evaluates one Python expression and returns a new reference. On failure the error is printed,
// which also clears it, and nullptr is returned. A lambda made here keeps the scope alive as its
// globals, so dropping our reference to it is fine.
PyObject* eval(const char* expression) {
    PyObject* scope = PyDict_New();
    // The expression needs the builtins to resolve names such as object. PyEval_GetBuiltins gives
    // a borrowed reference and the dict takes its own, so there is nothing to release.
    PyDict_SetItemString(scope, "__builtins__", PyEval_GetBuiltins());
    PyObject* result = PyRun_String(expression, Py_eval_input, scope, scope);
    Py_DECREF(scope);
    if (result == nullptr) PyErr_Print();
    return result;
}

TEST(HostBuiltins, names_are_bound_in_the_set_up_order) {
    auto host = new_host();
    ASSERT_TRUE(host);
    std::vector<std::string> listed;
    for (const auto& entry : host->globals()->entries().entries()) listed.push_back(entry.name);

    std::vector<std::string> expected(std::begin(morvel::hosts::kBuiltinNames), std::end(morvel::hosts::kBuiltinNames));
    // This test binary has no host package: cached stays unbound and freeze and thaw are the
    // engine's own functions made here.
    for (const char* name : {"True", "False", "None", "jit", "pure", "freeze", "thaw", "fold", "reduce",
                             "__morvel_spread_list", "__morvel_spread_tuple", "__morvel_spread_set",
                             "__morvel_spread_dict", "META", "ND", "RUNTIME", "import"}) {
        expected.emplace_back(name);
    }
    // Comparing whole vectors catches a missing, extra or repeated name as well as a changed
    // order.
    EXPECT_EQ(listed, expected);

    EXPECT_EQ(*host->get_global("True").value(), Value::boolean(true)) << "the engine's own words, not Python's";
    EXPECT_EQ(*host->get_global("None").value(), Value::nil());
}

TEST(HostBuiltins, meta_starts_as_main_and_freeze_round_trips_through_the_fallback) {
    auto host = new_host();
    ASSERT_TRUE(host);
    auto meta = morvel::vm::value_to_python(**host->get_global("META"));
    ASSERT_TRUE(meta.ok());
    PyObject* main = PyObject_GetAttrString(meta->get(), "main");
    // The pointer comparison demands the True singleton itself; a merely truthy value such as 1
    // would fail.
    EXPECT_EQ(main, Py_True);
    Py_XDECREF(main);

    PyObject* value = eval("[1, 'two', 3.0]");
    PyObject* args = PyTuple_Pack(1, value);
    PyObject* frozen = call_global(*host, "freeze", args);
    ASSERT_NE(frozen, nullptr);
    PyObject* thaw_args = PyTuple_Pack(1, frozen);
    PyObject* back = call_global(*host, "thaw", thaw_args);
    ASSERT_NE(back, nullptr);
    // The call gives 1 for equal, 0 for unequal and -1 if the comparison raised, so checking for 1
    // also rejects an error.
    EXPECT_EQ(PyObject_RichCompareBool(back, value, Py_EQ), 1);
    for (PyObject* o : {value, args, frozen, thaw_args, back}) Py_XDECREF(o);

    auto runtime = morvel::vm::value_to_python(**host->get_global("RUNTIME"));
    PyObject* smallint_max = PyObject_GetAttrString(runtime->get(), "smallint_max");
    ASSERT_NE(smallint_max, nullptr);
    // The expected value is 2^46 - 1.
    EXPECT_EQ(PyLong_AsLongLong(smallint_max), 70368744177663LL);
    Py_DECREF(smallint_max);
}

TEST(HostBuiltins, jit_and_pure_are_one_identity_function) {
    auto host = new_host();
    ASSERT_TRUE(host);
    PyObject* marker = eval("object()");
    PyObject* args = PyTuple_Pack(1, marker);
    PyObject* from_jit = call_global(*host, "jit", args);
    PyObject* from_pure = call_global(*host, "pure", args);
    EXPECT_EQ(from_jit, marker);
    EXPECT_EQ(from_pure, marker);
    auto jit = morvel::vm::value_to_python(**host->get_global("jit"));
    auto pure = morvel::vm::value_to_python(**host->get_global("pure"));
    // Returning the argument unchanged would also hold for two separate functions; this checks
    // that both names give the same Python object.
    EXPECT_EQ(jit->get(), pure->get());
    Py_XDECREF(from_jit);
    Py_XDECREF(from_pure);
    Py_DECREF(args);
    Py_DECREF(marker);
}

TEST(HostBuiltins, fold_and_reduce_follow_their_edge_rules) {
    auto host = new_host();
    ASSERT_TRUE(host);
    PyObject* add = eval("lambda acc, x: acc + x");
    // Raises ZeroDivisionError whenever it is called, so a non-null result from reduce or fold
    // shows that the function was not run.
    PyObject* never = eval("lambda acc, x: 1 / 0");

    PyObject* empty = Py_BuildValue("([]O)", add);
    EXPECT_EQ(call_global(*host, "reduce", empty), nullptr);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    PyObject *type, *value, *trace;
    // Fetching clears the pending exception, so the calls below start without one, and hands over
    // the references released further down.
    PyErr_Fetch(&type, &value, &trace);
    PyObject* text = PyObject_Str(value);
    EXPECT_STREQ(PyUnicode_AsUTF8(text), "reduce() of empty sequence with no initial value");
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);

    PyObject* single = Py_BuildValue("([i]O)", 9, never);
    PyObject* one = call_global(*host, "reduce", single);
    ASSERT_NE(one, nullptr) << "one item is returned without calling f";
    EXPECT_EQ(PyLong_AsLong(one), 9);

    // With no items, fold gives back the initial value 5 without calling the function.
    PyObject* fold_empty = Py_BuildValue("([]iO)", 5, never);
    PyObject* folded = call_global(*host, "fold", fold_empty);
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(PyLong_AsLong(folded), 5);

    // The arguments are the sequence, the initial value and the function: 10 + 1 = 11, then 13,
    // then 16.
    PyObject* fold_args = Py_BuildValue("([iii]iO)", 1, 2, 3, 10, add);
    PyObject* sum = call_global(*host, "fold", fold_args);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(PyLong_AsLong(sum), 16);

    for (PyObject* o : {add, never, empty, single, one, fold_empty, folded, fold_args, sum}) Py_XDECREF(o);
}

TEST(HostBuiltins, spread_helpers_build_their_collections_in_entry_order) {
    auto host = new_host();
    ASSERT_TRUE(host);
    // The entries and expected texts are Python source and repr output. An entry flagged True has
    // its contents spread into the result, while one flagged False adds a single item, or a key
    // and a value for the dict.
    struct Case {
        const char* helper;
        const char* entries;
        const char* expected;
    };
    const Case cases[] = {
        {"__morvel_spread_list", "[(True, [1, 2]), (False, 3)]", "[1, 2, 3]"},
        {"__morvel_spread_tuple", "[(False, 0), (True, (1, 2))]", "(0, 1, 2)"},
        {"__morvel_spread_set", "[(True, [1, 2]), (False, 2), (False, 4)]", "{1, 2, 4}"},
        {"__morvel_spread_dict", "[(True, {'a': 1}), (False, 'b', 2)]", "{'a': 1, 'b': 2}"},
    };
    for (const Case& c : cases) {
        PyObject* entries = eval(c.entries);
        PyObject* args = PyTuple_Pack(1, entries);
        PyObject* built = call_global(*host, c.helper, args);
        ASSERT_NE(built, nullptr) << c.helper;
        PyObject* shown = PyObject_Repr(built);
        // Comparing the repr checks the collection type and item order together: a list in place
        // of the tuple would show brackets. In the set case 2 arrives twice and appears once.
        EXPECT_STREQ(PyUnicode_AsUTF8(shown), c.expected) << c.helper;
        for (PyObject* o : {entries, args, built, shown}) Py_XDECREF(o);
    }
}

TEST(HostBuiltins, a_host_over_given_globals_has_no_builtins_of_its_own) {
    auto globals = std::make_shared<morvel::hosts::Globals>(std::make_shared<morvel::values::StructRegistry>());
    ASSERT_TRUE(globals->set("only", Value::small_int(1)).ok());
    auto host = morvel::hosts::host_with_globals(globals);
    // A size of exactly 1 shows that wrapping the globals added no names to them.
    EXPECT_EQ(host->globals()->size(), 1u);
    EXPECT_FALSE(host->has_global("print"));
    EXPECT_TRUE(host->has_global("only"));
}

}  // namespace builtins_test
