// The Python-backed host: names read and written through the context's globals dict (with the
// words it hands out owned and reused while the object behind a name stays the same), what a
// context without a globals dict or without a registry gives, and the closure parent it makes.
#include "host/py_context_host.h"
#include "host/nd_support.h"

#include "exec/tree/closure_scope_conversion.h"
#include "runtime/python_values.h"
#include "values/object_table.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace py_context_host_test {

using morvel::hosts::PyContextHost;
using morvel::values::Value;
using morvel::vm::VMErrorKind;

// A new reference to the value of a Python expression over `names`.
PyObject* evaluate(const char* expression, PyObject* names = nullptr) {
    // Each call runs in a scope dict of its own: `names` is copied in, so nothing the expression
    // binds reaches the caller's dict.
    PyObject* scope = PyDict_New();
    PyDict_SetItemString(scope, "__builtins__", PyEval_GetBuiltins());
    if (names != nullptr) PyDict_Update(scope, names);
    // Py_eval_input takes a single expression and returns its value. The object keeps whatever
    // references it needs, so the scope can be dropped right after.
    PyObject* object = PyRun_String(expression, Py_eval_input, scope, scope);
    Py_DECREF(scope);
    // PyErr_Print also clears the error, so a bad expression is reported here and does not show up
    // again as a pending error in TearDown. The null still goes back to the caller.
    if (object == nullptr) PyErr_Print();
    EXPECT_NE(object, nullptr) << expression;
    return object;
}

// Turns a result into text so that a whole nested tuple or list can be checked in one comparison.
// A failing repr gives a marker string and leaves no Python error pending.
std::string repr_of(PyObject* object) {
    PyObject* text = PyObject_Repr(object);
    if (text == nullptr) {
        PyErr_Clear();
        return "<repr failed>";
    }
    // The UTF-8 buffer belongs to `text`, so it must be copied into the string before the
    // reference is dropped.
    std::string result = PyUnicode_AsUTF8(text);
    Py_DECREF(text);
    return result;
}

// A new struct registry on each call, so no two hosts share one. It is separate from the Python
// `_registry` attribute that host.registry() looks for on the context.
std::shared_ptr<morvel::values::StructRegistry> registry() {
    return std::make_shared<morvel::values::StructRegistry>();
}

// Gives each test a context whose `globals` is the very dict held in globals_, then checks that
// the test left no Python error pending and no object handle taken. Hosts are locals of the test
// bodies, so they are gone before TearDown counts.
class PyContextHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the test makes anything. The check in TearDown is against this number,
        // not zero, so handles that were already live do not matter.
        handles_ = morvel::values::object_table().live_slots();
        globals_ = evaluate("{'n': 5, 'items': [1, 2]}");
        PyObject* names = PyDict_New();
        PyDict_SetItemString(names, "g", globals_);
        // The namespace refers to the same dict object, not a copy, which lets tests change
        // globals_ directly and have the host see it, and the other way round.
        context_ = evaluate("__import__('types').SimpleNamespace(globals=g)", names);
        Py_DECREF(names);
    }
    void TearDown() override {
        // The X forms accept null, which is what these hold if evaluate failed in SetUp.
        Py_XDECREF(context_);
        Py_XDECREF(globals_);
        EXPECT_FALSE(PyErr_Occurred());
        // Cleared after the check, so an error left by one test cannot fail the next.
        PyErr_Clear();
        EXPECT_EQ(morvel::values::object_table().live_slots(), handles_) << "handles leaked or lost";
    }

    // Both are owned references, released in TearDown; tests only borrow them.
    PyObject* globals_ = nullptr;
    PyObject* context_ = nullptr;

private:
    std::size_t handles_ = 0;
};

TEST_F(PyContextHostTest, globals_are_read_from_and_written_to_the_context_dict) {
    PyContextHost host(context_, registry());
    ASSERT_EQ(host.globals(), globals_);
    auto n = host.get_global("n");
    // Two layers: the outer result says whether the lookup failed, the inner optional whether the
    // name exists. An absent name is therefore a success with no value, as `missing` shows below.
    ASSERT_TRUE(n.ok() && n->has_value());
    EXPECT_EQ(**n, Value::small_int(5));
    auto missing = host.get_global("absent");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(host.set_global("m", Value::small_int(7)).ok());
    // PyDict_GetItemString returns a borrowed reference, so there is nothing to release.
    PyObject* stored = PyDict_GetItemString(globals_, "m");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(PyLong_AsLong(stored), 7);
    EXPECT_TRUE(host.has_global("m"));
    EXPECT_FALSE(host.has_global("absent"));

    ASSERT_TRUE(host.delete_global("m").ok());
    EXPECT_EQ(PyDict_GetItemString(globals_, "m"), nullptr);
    // Unlike a read, deleting an absent name is an error. The Python exception comes back as a
    // RuntimeError whose message is the exception type and its text.
    auto again = host.delete_global("m");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind(), VMErrorKind::RuntimeError);
    EXPECT_EQ(again.error().message(), "KeyError: 'm'");
}

TEST_F(PyContextHostTest, an_unchanged_global_is_handed_out_as_the_same_word_and_a_changed_one_anew) {
    // The host lives in an inner block, so the last check can count handles after its destruction.
    const std::size_t before = morvel::values::object_table().live_slots();
    {
        PyContextHost host(context_, registry());
        auto first = host.get_global("items");
        ASSERT_TRUE(first.ok() && first->has_value());
        ASSERT_TRUE((*first)->is_py_object());
        auto second = host.get_global("items");
        ASSERT_TRUE(second.ok() && second->has_value());
        EXPECT_EQ(**second, **first);
        EXPECT_EQ(morvel::values::object_table().live_slots(), before + 1) << "a second read made a new handle";

        PyObject* other = evaluate("[3]");
        PyDict_SetItemString(globals_, "items", other);
        // The dict now holds the reference that keeps `other` alive, so the pointer is still good
        // for the identity check below.
        Py_DECREF(other);
        auto third = host.get_global("items");
        ASSERT_TRUE(third.ok() && third->has_value());
        auto object = morvel::vm::value_to_python(**third);
        ASSERT_TRUE(object.ok());
        EXPECT_EQ(object->get(), other) << "the word still stands for the list it replaced";
        // Still one handle over the start: the list [1, 2] took one, and reading [3] took another
        // while releasing the first.
        EXPECT_EQ(morvel::values::object_table().live_slots(), before + 1) << "the replaced word was not given back";
    }
    EXPECT_EQ(morvel::values::object_table().live_slots(), before) << "the host kept a word after it went";
}

// Contexts without a usable globals dict: no context at all, one without the attribute, one
// whose attribute is no dict, and one whose attribute raises on reading.
TEST_F(PyContextHostTest, without_a_globals_dict_reads_find_nothing_and_writes_are_dropped) {
    const char* contexts[] = {
        nullptr,
        "__import__('types').SimpleNamespace()",
        "__import__('types').SimpleNamespace(globals=[('n', 1)])",
        "type('C', (), {'globals': property(lambda self: 1 / 0)})()",
    };
    for (const char* expression : contexts) {
        SCOPED_TRACE(expression == nullptr ? "no context" : expression);
        // Owned by the loop and released only after the inner block has ended, so the context
        // outlives the host that uses it.
        PyObject* context = expression == nullptr ? nullptr : evaluate(expression);
        {
            PyContextHost host(context, registry());
            EXPECT_EQ(host.globals(), nullptr);
            EXPECT_FALSE(PyErr_Occurred()) << "a failed read of globals was left pending";
            EXPECT_TRUE(host.set_global("n", Value::small_int(1)).ok());
            // The write above reported success, yet the name is not found: it was dropped, not
            // kept somewhere in the host.
            auto n = host.get_global("n");
            ASSERT_TRUE(n.ok());
            EXPECT_FALSE(n->has_value());
            EXPECT_FALSE(host.has_global("n"));
            // Here deleting an absent name succeeds, whereas with a globals dict it gives a
            // KeyError.
            EXPECT_TRUE(host.delete_global("n").ok());
            EXPECT_EQ(host.globals_ref({}), nullptr);
            PyObject* target = PyDict_New();
            EXPECT_TRUE(host.update_globals(target).ok());
            EXPECT_EQ(PyDict_Size(target), 0);
            Py_DECREF(target);
        }
        Py_XDECREF(context);
    }
}

TEST_F(PyContextHostTest, the_registry_needs_a_context_with_one) {
    {
        PyContextHost host(nullptr, registry());
        auto none = host.registry();
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error().message(), "Context not available");
        PyObject* list = evaluate("[1, 2]");
        auto broadcast = host.broadcast(list, Py_None, nullptr, false);
        ASSERT_FALSE(broadcast.ok());
        EXPECT_EQ(broadcast.error().message(), "Context not available");
        auto map = host.nd_map_batch(list, Py_None);
        ASSERT_FALSE(map.ok());
        EXPECT_EQ(map.error().message(), "Context not available");
        Py_DECREF(list);
    }
    // The fixture's context has `globals` but no `_registry`, so this fails on the attribute and
    // not for want of a context.
    PyContextHost host(context_, registry());
    auto missing = host.registry();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), VMErrorKind::RuntimeError);
    // rfind from position 0 is a starts-with test. Only the type and the attribute name are
    // checked, since Python words the rest.
    EXPECT_EQ(missing.error().message().rfind("AttributeError: ", 0), 0u) << missing.error().message();
    EXPECT_NE(missing.error().message().find("_registry"), std::string::npos);

    // A recursion that cannot reach the registry is counted and uncounted again.
    auto recursion = host.nd_recursion(Py_None, Py_None);
    ASSERT_FALSE(recursion.ok());
    EXPECT_EQ(recursion.error().message(), missing.error().message());
    EXPECT_EQ(morvel::hosts::NdRecursionCount::in_progress(), 0u);
}

// A stand-in registry records what the host asks of it.
TEST_F(PyContextHostTest, broadcasting_and_nd_work_go_to_the_registry_with_their_operands) {
    // Each method returns a tuple of its own tag and the arguments it got, so the repr shows which
    // method ran and in what order the operands arrived.
    PyObject* registry_object = evaluate(
        "type('R', (), {"
        "'_apply_broadcast': lambda self, t, op, x, f: ('broadcast', t, op, x, f),"
        "'execute_nd_map_py': lambda self, d, fn: ('map', d),"
        "'execute_nd_recursion_py': lambda self, s, fn: ('recur', s)})()");
    ASSERT_EQ(PyObject_SetAttrString(context_, "_registry", registry_object), 0);
    Py_DECREF(registry_object);
    PyContextHost host(context_, registry());
    PyObject* target = evaluate("[1, 2]");
    PyObject* op = evaluate("'*'");
    PyObject* operand = evaluate("2");

    auto with_operand = host.broadcast(target, op, operand, true);
    ASSERT_TRUE(with_operand.ok());
    // broadcast hands back a raw new reference, which must be stolen into a Ref to be released;
    // the batch calls below return an owning result already.
    morvel::py::Ref first = morvel::py::Ref::steal(*with_operand);
    EXPECT_EQ(repr_of(first.get()), "('broadcast', [1, 2], '*', 2, True)");
    // A null operand reaches the Python method as None.
    auto without = host.broadcast(target, op, nullptr, false);
    ASSERT_TRUE(without.ok());
    morvel::py::Ref second = morvel::py::Ref::steal(*without);
    EXPECT_EQ(repr_of(second.get()), "('broadcast', [1, 2], '*', None, False)");

    // A batch over a tuple gives a tuple, over any other iterable a list.
    PyObject* items = evaluate("(1, 'a')");
    // The registry method is called once per item, so the two items of (1, 'a') give two ('map',
    // ...) entries in order.
    auto mapped = host.nd_map_batch(items, Py_None);
    ASSERT_TRUE(mapped.ok());
    EXPECT_EQ(repr_of(mapped->get()), "(('map', 1), ('map', 'a'))");
    auto recursed = host.nd_recursion_batch(target, Py_None);
    ASSERT_TRUE(recursed.ok());
    EXPECT_EQ(repr_of(recursed->get()), "[('recur', 1), ('recur', 2)]");

    Py_DECREF(items);
    Py_DECREF(target);
    Py_DECREF(op);
    Py_DECREF(operand);
}

TEST_F(PyContextHostTest, a_closure_made_at_top_level_has_the_globals_dict_as_its_parent) {
    PyContextHost host(context_, registry());
    auto parent = host.globals_ref({});
    // The parent comes back as a general scope pointer; the cast proves that it is the dict-backed
    // kind, and the next check that it wraps the live dict itself.
    auto* scope = dynamic_cast<morvel::scope::DictClosureScope*>(parent.get());
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->dict(), globals_);
    EXPECT_EQ(host.globals_ref(parent), parent) << "a frame's own closure comes first";

    PyObject* copy = PyDict_New();
    ASSERT_TRUE(host.update_globals(copy).ok());
    // Gives 1 for equal, 0 for different and -1 on an error, so comparing with 1 also catches a
    // failed comparison.
    EXPECT_EQ(PyObject_RichCompareBool(copy, globals_, Py_EQ), 1);
    Py_DECREF(copy);
}

}  // namespace py_context_host_test
