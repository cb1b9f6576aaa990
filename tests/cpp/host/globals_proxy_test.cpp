// GlobalsProxy driven through the Python C API: reads and writes that reach the very globals
// map, the order of names, the refused operations, its counts, and its binding to one thread.
#include "host/globals.h"
#include "host/py_globals_proxy.h"
#include "host/standalone_host.h"

#include "python/panic.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "values/bigint.h"
#include "values/object_table.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace globals_proxy_test {

using morvel::hosts::Globals;
using morvel::hosts::GlobalsRef;
using morvel::py::Ref;
using morvel::values::Value;

// Drives a proxy over a freshly built map and checks each effect from both sides: through Python C
// API calls on the proxy, and through the map's own C++ interface. The fixture owns the map and
// the proxy, and compares live handle and big-integer counts before and after a test, so an
// unbalanced store or read fails even when the values are right. A test that provokes a Python
// error has to consume it before it ends, because tear-down fails on a pending exception.
GlobalsRef new_globals() { return std::make_shared<Globals>(std::make_shared<morvel::values::StructRegistry>()); }

// The check is non-fatal because fatal assertions need a void function; on failure the caller gets
// an empty Ref, and the failure is already recorded.
Ref make_proxy(const GlobalsRef& globals) {
    auto proxy = morvel::hosts::make_globals_proxy(globals);
    EXPECT_TRUE(proxy.ok());
    return proxy.ok() ? std::move(proxy).value() : Ref();
}

// A new reference to the value of a Python expression.
Ref eval(const std::string& expression) {
    Ref scope = Ref::steal(PyDict_New());
    // PyEval_GetBuiltins returns a borrowed reference and the dict takes its own, so there is
    // nothing to release here.
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    // One dict serves as globals and locals, so a name bound in the expression is looked up in a
    // single place.
    Ref object = Ref::steal(PyRun_String(expression.c_str(), Py_eval_input, scope.get(), scope.get()));
    // PyErr_Print also clears the error; left pending, it would disturb the calls that follow and
    // fail tear-down a second time.
    if (!object) PyErr_Print();
    EXPECT_TRUE(object) << expression;
    return object;
}

// A temporary Ref lives until the end of the full expression, so text("x").get() can be passed
// straight into a call but must not be stored as a bare pointer.
Ref text(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }

// Reads the map's entries directly, so a wrong name or order cannot be hidden by the proxy's own
// listing methods.
std::vector<std::string> names_of(const Globals& globals) {
    std::vector<std::string> names;
    for (const auto& entry : globals.entries().entries()) names.push_back(entry.name);
    return names;
}

// The str items of a Python list or iterator.
std::vector<std::string> strings_of(PyObject* iterable) {
    std::vector<std::string> out;
    // A list gives a new iterator, while an iterator gives itself and is used up by the loop, so
    // it can be read through here once.
    Ref iterator = Ref::steal(PyObject_GetIter(iterable));
    // Something that cannot be iterated gives an empty vector and leaves the exception pending for
    // tear-down to report.
    if (!iterator) return out;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) out.push_back(PyUnicode_AsUTF8(item.get()));
    // PyIter_Next returns null at the end and on an error alike; an error would stay pending, so a
    // short result caused by one still fails the test.
    return out;
}

// The pending exception's type and str(), cleared; empty when none is pending.
struct Raised {
    // Borrowed: the type is not kept alive by this struct, so it is meant for comparing with types
    // that outlive the exception, such as PyExc_TypeError.
    PyObject* type = nullptr;
    std::string message;
};
Raised take_raised() {
    // Takes ownership and clears the indicator, which is what lets a test that expects an error
    // pass the tear-down check.
    Ref exception = Ref::steal(PyErr_GetRaisedException());
    if (!exception) return {};
    // The type and the text are both read while the exception is still held; it is released when
    // the function returns.
    Raised raised{reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), morvel::vm::python_str_or_empty(exception.get())};
    return raised;
}

// The Python value of a stored global, or empty.
Ref global_value(const Globals& globals, const char* name) {
    // A missing name and a failed conversion both end in an empty Ref, so callers assert on the
    // result before they compare it.
    auto word = globals.get(name);
    if (!word) return {};
    auto object = morvel::vm::value_to_python(*word);
    return object.ok() ? std::move(object).value() : Ref();
}

// The map and the proxy are built as members, before SetUp runs, so the baseline counts are read
// with an empty map in place. Whatever a test stores must be gone again once both are released.
class GlobalsProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        handles_ = morvel::values::object_table().live_slots();
        bigints_ = morvel::values::live_bigint_blocks();
    }
    void TearDown() override {
        // Checked and cleared first, so that a forgotten exception, which may itself hold objects,
        // is reported by itself and does not blur the counts below.
        EXPECT_FALSE(PyErr_Occurred());
        PyErr_Clear();
        // Map and proxy each share ownership, so both must go before the counts are read; values
        // still stored would otherwise look like leaks.
        globals.reset();
        proxy = Ref();
        EXPECT_EQ(morvel::values::object_table().live_slots(), handles_) << "handles leaked or lost";
        EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints_) << "big integers leaked or lost";
    }

    // Declared before the proxy because members are initialised in declaration order and
    // make_proxy reads this one.
    GlobalsRef globals = new_globals();
    Ref proxy = make_proxy(globals);

private:
    std::size_t handles_ = 0;
    std::size_t bigints_ = 0;
};

// Thirteen values go through the same name in turn, so every store after the first also replaces a
// value of a different kind, and the fixture's counts cover those releases.
TEST_F(GlobalsProxyTest, values_written_through_the_proxy_are_the_globals_and_read_back_equal) {
    const char* expressions[] = {"5", "-7", "2**100", "-(2**80)", "1.5", "float('inf')", "None", "True", "False",
                                 "'text'", "[1, 2]", "3+4j", "{'k': (1,)}"};
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        Ref value = eval(expression);
        ASSERT_EQ(PyObject_SetItem(proxy.get(), text("x").get(), value.get()), 0);
        // Read from the C++ side, so a proxy that kept its own copy of the values would fail here
        // even if its own reads agreed.
        Ref stored = global_value(*globals, "x");
        ASSERT_TRUE(stored);
        EXPECT_EQ(PyObject_RichCompareBool(stored.get(), value.get(), Py_EQ), 1);
        // Equality alone is too weak: True == 1 and 1 == 1.0 hold in Python, so a value that
        // changed type on the way would go unnoticed.
        EXPECT_EQ(Py_TYPE(stored.get()), Py_TYPE(value.get()));
        Ref read = Ref::steal(PyObject_GetItem(proxy.get(), text("x").get()));
        ASSERT_TRUE(read);
        EXPECT_EQ(PyObject_RichCompareBool(read.get(), value.get(), Py_EQ), 1);
        // Objects are held by reference, not copied.
        if (PyList_Check(value.get()) || PyDict_Check(value.get())) {
            EXPECT_EQ(read.get(), value.get());
        }
    }
    // Thirteen stores under one name must leave a single entry.
    EXPECT_EQ(names_of(*globals), std::vector<std::string>{"x"});
}

TEST_F(GlobalsProxyTest, a_global_set_by_the_host_is_visible_at_once_and_the_other_way_round) {
    // The host is given the same shared map as the proxy; neither side is told about the other's
    // writes.
    morvel::hosts::VMHost host(globals);
    ASSERT_TRUE(host.set_global("answer", Value::small_int(42)).ok());
    Ref read = Ref::steal(PyObject_GetItem(proxy.get(), text("answer").get()));
    ASSERT_TRUE(read);
    EXPECT_EQ(PyLong_AsLong(read.get()), 42);
    // PySequence_Contains gives 1 for present, 0 for absent and -1 for an error, so comparing with
    // exact numbers also rules out a raised exception.
    EXPECT_EQ(PySequence_Contains(proxy.get(), text("answer").get()), 1);
    EXPECT_EQ(PySequence_Contains(proxy.get(), text("missing").get()), 0);
    EXPECT_EQ(PyObject_Length(proxy.get()), 1);

    // The other direction: a Python int stored through the proxy must arrive as an integer word,
    // not as a handle to a Python object.
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("x").get(), eval("5").get()), 0);
    auto word = host.get_global("x");
    // Two layers are checked: the call succeeded, and the optional inside it holds a value. An
    // unset name would be empty only in the second.
    ASSERT_TRUE(word.ok() && word->has_value());
    ASSERT_TRUE((*word)->is_int());
    EXPECT_EQ((*word)->as_int(), 5);
}

TEST_F(GlobalsProxyTest, a_missing_key_raises_key_error_with_the_key_and_get_falls_back) {
    Ref key = text("nowhere");
    EXPECT_FALSE(Ref::steal(PyObject_GetItem(proxy.get(), key.get())));
    // Taken directly instead of through take_raised, because the args of the exception object
    // itself are needed below.
    Ref exception = Ref::steal(PyErr_GetRaisedException());
    ASSERT_TRUE(exception);
    EXPECT_TRUE(PyErr_GivenExceptionMatches(exception.get(), PyExc_KeyError));
    Ref args = Ref::steal(PyObject_GetAttrString(exception.get(), "args"));
    // KeyError must carry the key as its single argument, as dict does, and not a ready-made
    // message.
    ASSERT_TRUE(args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) == 1);
    EXPECT_EQ(PyObject_RichCompareBool(PyTuple_GET_ITEM(args.get(), 0), key.get(), Py_EQ), 1);

    // Without a default, get answers None for a missing name and raises nothing.
    Ref none = Ref::steal(PyObject_CallMethod(proxy.get(), "get", "O", key.get()));
    EXPECT_EQ(none.get(), Py_None);
    // A fresh object() equals nothing but itself, so the pointer comparison proves that the very
    // default passed in comes back.
    Ref fallback = eval("object()");
    Ref given = Ref::steal(PyObject_CallMethod(proxy.get(), "get", "OO", key.get(), fallback.get()));
    EXPECT_EQ(given.get(), fallback.get());
    // The same call with the same default now finds a value, so the default must lose to the
    // stored 3.
    ASSERT_TRUE(globals->set("nowhere", Value::small_int(3)).ok());
    Ref found = Ref::steal(PyObject_CallMethod(proxy.get(), "get", "OO", key.get(), fallback.get()));
    ASSERT_TRUE(found);
    EXPECT_EQ(PyLong_AsLong(found.get()), 3);
}

TEST_F(GlobalsProxyTest, keys_that_are_not_readable_str_are_refused_naming_key) {
    // The name "1" is present on purpose: a proxy that turned the int 1 or the bytes b'1' into
    // text would find it and succeed instead of refusing the key.
    ASSERT_TRUE(globals->set("1", Value::small_int(1)).ok());
    struct Case {
        const char* what;
        std::function<bool(PyObject*)> attempt;  // true when the call reported failure
    };
    const Case cases[] = {
        {"subscript", [&](PyObject* key) { return !Ref::steal(PyObject_GetItem(proxy.get(), key)); }},
        {"store", [&](PyObject* key) { return PyObject_SetItem(proxy.get(), key, Py_None) < 0; }},
        {"membership", [&](PyObject* key) { return PySequence_Contains(proxy.get(), key) < 0; }},
        {"get", [&](PyObject* key) { return !Ref::steal(PyObject_CallMethod(proxy.get(), "get", "O", key)); }},
    };
    // These are expressions, so "1" is the int 1. The last one is a str holding a lone surrogate,
    // which has the right type but no UTF-8 form.
    const char* keys[] = {"1", "b'1'", "None", "'\\udc80'"};
    for (const Case& c : cases) {
        for (const char* expression : keys) {
            SCOPED_TRACE(std::string(c.what) + " with " + expression);
            Ref key = eval(expression);
            // The attempt leaves its exception pending, and take_raised consumes it before the
            // next of the sixteen combinations runs.
            ASSERT_TRUE(c.attempt(key.get()));
            Raised raised = take_raised();
            EXPECT_EQ(raised.type, PyExc_TypeError);
            EXPECT_NE(raised.message.find("argument 'key'"), std::string::npos) << raised.message;
        }
    }
    // The refused stores must not have added a name such as "None" next to the one set at the
    // start.
    EXPECT_EQ(names_of(*globals), std::vector<std::string>{"1"});
}

TEST_F(GlobalsProxyTest, deleting_an_item_is_refused_and_changes_nothing) {
    ASSERT_TRUE(globals->set("kept", Value::small_int(1)).ok());
    // A stored name, an unknown name and a key of the wrong type all get the same answer, so the
    // refusal does not depend on the key: 7 gives no TypeError and 'absent' no KeyError.
    for (const char* expression : {"'kept'", "'absent'", "7"}) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(PyObject_DelItem(proxy.get(), eval(expression).get()), -1);
        Raised raised = take_raised();
        EXPECT_EQ(raised.type, PyExc_NotImplementedError);
        EXPECT_EQ(raised.message, "can't delete item");
    }
    EXPECT_EQ(names_of(*globals), std::vector<std::string>{"kept"});
}

TEST_F(GlobalsProxyTest, length_keys_iteration_and_items_follow_insertion_order) {
    // Each name is stored with its own text as value, so a mix-up between names and values of
    // different entries shows in the items check below.
    for (const char* name : {"c", "a", "b"}) ASSERT_EQ(PyObject_SetItem(proxy.get(), text(name).get(), text(name).get()), 0);
    // Re-setting a name keeps its place.
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("a").get(), eval("10").get()), 0);
    const std::vector<std::string> expected{"c", "a", "b"};
    EXPECT_EQ(PyObject_Length(proxy.get()), 3);
    Ref keys = Ref::steal(PyObject_CallMethod(proxy.get(), "keys", nullptr));
    ASSERT_TRUE(keys && PyList_Check(keys.get()));
    EXPECT_EQ(strings_of(keys.get()), expected);
    // Iterating the proxy itself yields names, as iterating a dict does.
    EXPECT_EQ(strings_of(proxy.get()), expected);
    Ref items = Ref::steal(PyObject_CallMethod(proxy.get(), "items", nullptr));
    ASSERT_TRUE(items && PyList_Check(items.get()));
    Ref wanted = eval("[('c', 'c'), ('a', 10), ('b', 'b')]");
    EXPECT_EQ(PyObject_RichCompareBool(items.get(), wanted.get(), Py_EQ), 1);

    // The map moves its last entry into a gap; the proxy shows the map's order.
    ASSERT_TRUE(globals->remove("c").ok());
    // The order was c, a, b; with c gone, the last entry b fills position 0 and a stays at 1,
    // which gives b, a rather than a, b.
    EXPECT_EQ(strings_of(Ref::steal(PyObject_CallMethod(proxy.get(), "keys", nullptr)).get()),
              (std::vector<std::string>{"b", "a"}));
    // A name that was removed does not get its old place back; it is appended like a new one.
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("c").get(), Py_None), 0);
    EXPECT_EQ(strings_of(proxy.get()), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(GlobalsProxyTest, returned_lists_and_iterators_do_not_follow_later_changes) {
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("first").get(), eval("1").get()), 0);
    Ref keys = Ref::steal(PyObject_CallMethod(proxy.get(), "keys", nullptr));
    Ref items = Ref::steal(PyObject_CallMethod(proxy.get(), "items", nullptr));
    // Created before the changes but not advanced until after them, so it shows whether names are
    // collected at creation or looked up on each step.
    Ref iterator = Ref::steal(PyObject_GetIter(proxy.get()));
    ASSERT_TRUE(keys && items && iterator);
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("second").get(), eval("2").get()), 0);
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("first").get(), eval("99").get()), 0);
    EXPECT_EQ(strings_of(keys.get()), std::vector<std::string>{"first"});
    EXPECT_EQ(strings_of(iterator.get()), std::vector<std::string>{"first"});
    // The pair still holds 1 although the name now maps to 99, so items captures values as well as
    // names.
    EXPECT_EQ(PyObject_RichCompareBool(items.get(), eval("[('first', 1)]").get(), Py_EQ), 1);
}

TEST_F(GlobalsProxyTest, update_stores_str_keyed_items_of_dicts_only) {
    struct Case {
        const char* other;
        std::vector<std::string> names;
        const char* expected_items;
    };
    // Two rows hold an unusable key, the int 2 and a lone surrogate, which is skipped while its
    // neighbours are stored. A list of pairs, which dict.update would accept, and None store
    // nothing and raise nothing. A subclass of dict counts as a dict.
    const Case cases[] = {
        {"{'s': 1, 2: 'skipped', 't': [3]}", {"s", "t"}, "[('s', 1), ('t', [3])]"},
        {"[('s', 1), ('t', 2)]", {}, "[]"},
        {"type('D', (dict,), {})(u=5)", {"u"}, "[('u', 5)]"},
        {"{'\\udc80': 1, 'v': 2}", {"v"}, "[('v', 2)]"},
        {"None", {}, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        // A new map for each row, so names stored by one row cannot satisfy the next.
        GlobalsRef fresh = new_globals();
        Ref fresh_proxy = make_proxy(fresh);
        Ref result = Ref::steal(PyObject_CallMethod(fresh_proxy.get(), "update", "O", eval(c.other).get()));
        ASSERT_TRUE(result);
        EXPECT_EQ(result.get(), Py_None);
        EXPECT_EQ(names_of(*fresh), c.names);
        Ref items = Ref::steal(PyObject_CallMethod(fresh_proxy.get(), "items", nullptr));
        // names_of covers names and their order on the C++ side; this adds the values as Python
        // sees them.
        EXPECT_EQ(PyObject_RichCompareBool(items.get(), eval(c.expected_items).get(), Py_EQ), 1);
    }
    // An existing name keeps its place and takes the new value.
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("a").get(), eval("1").get()), 0);
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("b").get(), eval("2").get()), 0);
    // The argument lists c before a, yet the result is a, b, c: a is already present and stays
    // first, and only c is appended.
    Ref done = Ref::steal(PyObject_CallMethod(proxy.get(), "update", "O", eval("{'c': 3, 'a': 100}").get()));
    ASSERT_TRUE(done);
    Ref items = Ref::steal(PyObject_CallMethod(proxy.get(), "items", nullptr));
    EXPECT_EQ(PyObject_RichCompareBool(items.get(), eval("[('a', 100), ('b', 2), ('c', 3)]").get(), Py_EQ), 1);
}

TEST_F(GlobalsProxyTest, replacing_a_value_gives_back_the_old_one) {
    const std::size_t before = morvel::values::object_table().live_slots();
    Ref first = eval("object()");
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("x").get(), first.get()), 0);
    // A plain object() has no immediate word, so storing it takes one slot in the object table.
    EXPECT_EQ(morvel::values::object_table().live_slots(), before + 1);
    // Read while both the local Ref and the map hold the object, so that letting go of it must
    // lower the count by exactly one.
    Py_ssize_t held = Py_REFCNT(first.get());
    // A big integer lives in its own block and not in the object table, so the slot count falls
    // back to the starting figure instead of staying level.
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("x").get(), eval("2**90").get()), 0);
    EXPECT_EQ(morvel::values::object_table().live_slots(), before);
    EXPECT_EQ(Py_REFCNT(first.get()), held - 1);
    // Replaces the big integer with an immediate, so the release of a big-integer block by a store
    // is exercised too.
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("x").get(), eval("7").get()), 0);
    // Reading hands out new references and leaves the map's own counts alone.
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("y").get(), first.get()), 0);
    held = Py_REFCNT(first.get());
    for (int i = 0; i < 3; ++i) {
        Ref read = Ref::steal(PyObject_GetItem(proxy.get(), text("y").get()));
        // Both results are released at the end of each round, so after three rounds the reference
        // count must be back where it was.
        Ref items = Ref::steal(PyObject_CallMethod(proxy.get(), "items", nullptr));
    }
    EXPECT_EQ(Py_REFCNT(first.get()), held);
}

TEST_F(GlobalsProxyTest, the_proxy_keeps_the_map_alive_and_gives_it_back_to_the_engine) {
    // Observes the map without owning it, so the test can tell when the last owner lets go.
    std::weak_ptr<Globals> watch = globals;
    ASSERT_TRUE(globals->set("kept", Value::small_int(5)).ok());
    auto shared = morvel::hosts::globals_of_proxy(proxy.get());
    ASSERT_TRUE(shared.ok());
    EXPECT_EQ(shared.value().get(), globals.get());
    // Assigning the failed result also drops the reference that shared held; if it were kept, the
    // map would outlive the proxy and the last check would fail.
    shared = morvel::hosts::globals_of_proxy(Py_None);
    ASSERT_FALSE(shared.ok());
    Raised raised = take_raised();
    EXPECT_EQ(raised.type, PyExc_TypeError);
    EXPECT_NE(raised.message.find("GlobalsProxy"), std::string::npos) << raised.message;

    // From here the proxy is the sole owner of the map.
    globals.reset();
    ASSERT_FALSE(watch.expired());
    Ref read = Ref::steal(PyObject_GetItem(proxy.get(), text("kept").get()));
    ASSERT_TRUE(read);
    EXPECT_EQ(PyLong_AsLong(read.get()), 5);
    proxy = Ref();
    // Releasing the proxy must end the map's life at once.
    EXPECT_TRUE(watch.expired());
}

TEST_F(GlobalsProxyTest, the_class_has_no_constructor_and_its_texts) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(proxy.get()));
    // The call must fail with an exception and return null; the temporary Ref would release an
    // instance if one were made after all.
    EXPECT_FALSE(Ref::steal(PyObject_CallNoArgs(type)));
    EXPECT_EQ(take_raised().type, PyExc_TypeError);
    Ref doc = Ref::steal(PyObject_GetAttrString(type, "__doc__"));
    ASSERT_TRUE(doc);
    EXPECT_STREQ(PyUnicode_AsUTF8(doc.get()),
                 "Exposes Globals to Python as a dict-like object.\n"
                 "Used by `_ImportWrapper` to write imported names into the standalone globals.");
    struct Signature {
        const char* method;
        const char* text;
    };
    for (const Signature& s : {Signature{"get", "($self, key, default=None)"}, Signature{"keys", "($self)"},
                               Signature{"items", "($self)"}, Signature{"update", "($self, other)"}}) {
        SCOPED_TRACE(s.method);
        Ref method = Ref::steal(PyObject_GetAttrString(type, s.method));
        ASSERT_TRUE(method);
        // CPython derives this attribute from the method's docstring, and inspect.signature reads
        // it; $self marks the bound parameter that it leaves out.
        Ref signature = Ref::steal(PyObject_GetAttrString(method.get(), "__text_signature__"));
        ASSERT_TRUE(signature && PyUnicode_Check(signature.get()));
        EXPECT_STREQ(PyUnicode_AsUTF8(signature.get()), s.text);
    }
}

// Runs `body` on a second thread that takes the GIL; this thread lets it go meanwhile.
void on_another_thread(const std::function<void()>& body) {
    // The GIL has to be let go before waiting: the worker blocks in PyGILState_Ensure until it
    // gets it, so joining while holding it would deadlock.
    Py_BEGIN_ALLOW_THREADS;
    std::thread worker([&] {
        PyGILState_STATE state = PyGILState_Ensure();
        // The body may use Python only between Ensure and Release, and its pending exception
        // belongs to the worker's thread state, so it has to be read inside the body.
        body();
        PyGILState_Release(state);
    });
    // Joined before the GIL is taken back and before returning, so the locals the body captured by
    // reference outlive its use of them.
    worker.join();
    Py_END_ALLOW_THREADS;
}

TEST_F(GlobalsProxyTest, use_from_another_thread_fails_and_changes_nothing) {
    ASSERT_EQ(PyObject_SetItem(proxy.get(), text("x").get(), eval("1").get()), 0);
    struct Case {
        const char* what;
        std::function<bool()> attempt;  // true when the call reported failure
    };
    // The twelve attempts include the C++ entry point globals_of_proxy, so the thread check has to
    // cover access by the engine as well as Python's protocols and methods.
    const Case cases[] = {
        {"subscript", [&] { return !Ref::steal(PyObject_GetItem(proxy.get(), text("x").get())); }},
        {"store", [&] { return PyObject_SetItem(proxy.get(), text("x").get(), Py_None) < 0; }},
        {"new name", [&] { return PyObject_SetItem(proxy.get(), text("y").get(), Py_None) < 0; }},
        {"delete", [&] { return PyObject_DelItem(proxy.get(), text("x").get()) < 0; }},
        {"membership", [&] { return PySequence_Contains(proxy.get(), text("x").get()) < 0; }},
        {"length", [&] { return PyObject_Length(proxy.get()) < 0; }},
        {"iteration", [&] { return !Ref::steal(PyObject_GetIter(proxy.get())); }},
        {"keys", [&] { return !Ref::steal(PyObject_CallMethod(proxy.get(), "keys", nullptr)); }},
        {"items", [&] { return !Ref::steal(PyObject_CallMethod(proxy.get(), "items", nullptr)); }},
        {"get", [&] { return !Ref::steal(PyObject_CallMethod(proxy.get(), "get", "s", "x")); }},
        {"update", [&] {
             Ref other = Ref::steal(Py_BuildValue("{s:i}", "z", 3));
             return !Ref::steal(PyObject_CallMethod(proxy.get(), "update", "O", other.get()));
         }},
        {"engine access", [&] { return !morvel::hosts::globals_of_proxy(proxy.get()).ok(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool failed = false;
        bool panicked = false;
        std::string message;
        // The outcome is carried out in plain locals and asserted on the owning thread, because
        // the exception itself cannot be seen from there.
        on_another_thread([&] {
            failed = c.attempt();
            // Tested before take_raised, which clears the indicator and would leave nothing to
            // match.
            panicked = PyErr_ExceptionMatches(morvel::py::panic_exception_type()) != 0;
            message = take_raised().message;
        });
        EXPECT_TRUE(failed);
        EXPECT_TRUE(panicked);
        EXPECT_EQ(message, "_zolt::vm::host::GlobalsProxy is unsendable, but sent to another thread");
    }
    // Neither the new name y nor update's z may have reached the map, and x must have survived the
    // delete.
    EXPECT_EQ(names_of(*globals), std::vector<std::string>{"x"});
    // The proxy still works on its own thread after the refusals, and x is 1 and not the None of
    // the refused store.
    Ref read = Ref::steal(PyObject_GetItem(proxy.get(), text("x").get()));
    ASSERT_TRUE(read);
    EXPECT_EQ(PyLong_AsLong(read.get()), 1);
}

}  // namespace globals_proxy_test
