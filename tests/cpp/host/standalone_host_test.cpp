// The standalone host: the order and counts of its globals, the closure parent it hands out, and
// its Python-side operations.
#include "host/globals.h"
#include "host/globals_scope.h"
#include "host/standalone_host.h"

#include "runtime/python_values.h"
#include "values/bigint.h"
#include "values/object_table.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using morvel::hosts::Globals;
using morvel::hosts::GlobalsRef;
using morvel::hosts::VMHost;
using morvel::values::Value;
using morvel::vm::VMErrorKind;

// Each set of globals gets a struct registry of its own, so tests share no names and no struct
// definitions through it.
GlobalsRef new_globals() {
    return std::make_shared<Globals>(std::make_shared<morvel::values::StructRegistry>());
}

// Lists the names in storage order, which the tests below use to see where an entry moved.
std::vector<std::string> names_of(const Globals& globals) {
    std::vector<std::string> names;
    for (const auto& entry : globals.entries().entries()) names.push_back(entry.name);
    return names;
}

// A new handle for the value of a Python expression.
Value python_value(const char* expression) {
    PyObject* scope = PyDict_New();
    PyDict_SetItemString(scope, "__builtins__", PyEval_GetBuiltins());
    PyObject* object = PyRun_String(expression, Py_eval_input, scope, scope);
    Py_DECREF(scope);
    EXPECT_NE(object, nullptr) << expression;
    if (object == nullptr) {
        PyErr_Print();
        return Value::nil();
    }
    // The handle outlives the reference released on the next line. The caller owns the returned
    // word and must give it back with value_drop, or the fixture counts a leaked handle.
    auto word = morvel::vm::value_from_python(object);
    Py_DECREF(object);
    EXPECT_TRUE(word.ok());
    return word.ok() ? *word : Value::nil();
}

std::string text_of_global(VMHost& host, const char* name) {
    auto word = host.get_global(name);
    // There are two layers to check: the lookup itself may fail, or it may succeed with an empty
    // optional because the name is not bound. Both are shown as unbound.
    if (!word.ok() || !word->has_value()) return "<unbound>";
    auto object = morvel::vm::value_to_python(**word);
    return object.ok() ? morvel::vm::python_str_or_empty(object->get()) : "<no python form>";
}

// Records the live handles and big integers before each test and compares them afterwards. A host
// declared inside a test is destroyed before TearDown, so its globals must have given back their
// counts by then, and words the test owns must be dropped by the test.
class StandaloneHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        handles_ = morvel::values::object_table().live_slots();
        bigints_ = morvel::values::live_bigint_blocks();
    }
    void TearDown() override {
        EXPECT_FALSE(PyErr_Occurred());
        // A stray exception fails the test that left it and is then cleared, so it cannot disturb
        // the next one.
        PyErr_Clear();
        EXPECT_EQ(morvel::values::object_table().live_slots(), handles_) << "handles leaked or lost";
        EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints_) << "big integers leaked or lost";
    }

private:
    std::size_t handles_ = 0;
    std::size_t bigints_ = 0;
};

TEST_F(StandaloneHostTest, globals_keep_insertion_order_with_the_last_entry_moving_into_a_gap) {
    VMHost host(new_globals());
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(host.set_global(name, Value::small_int(1)).ok());
    // Removing "a" from a, b, c puts the last entry, "c", in the first place and leaves "b" where
    // it was, so the order becomes c, b. Code that remembers a position must therefore expect
    // another name there.
    ASSERT_TRUE(host.delete_global("a").ok());
    EXPECT_EQ(names_of(*host.globals()), (std::vector<std::string>{"c", "b"}));
    ASSERT_TRUE(host.set_global("a", Value::small_int(2)).ok());
    ASSERT_TRUE(host.set_global("c", Value::small_int(3)).ok());
    EXPECT_EQ(names_of(*host.globals()), (std::vector<std::string>{"c", "b", "a"})) << "re-setting keeps the place";
    EXPECT_EQ(*host.get_global("c").value(), Value::small_int(3));

    // Deleting a name that was never set succeeds and changes nothing. Looking it up also
    // succeeds, with an empty optional, so a missing global is not an error at this level.
    ASSERT_TRUE(host.delete_global("never-set").ok());
    EXPECT_EQ(host.globals()->size(), 3u);
    EXPECT_FALSE(host.get_global("never-set").value().has_value());
    EXPECT_FALSE(host.has_global("never-set"));
}

TEST_F(StandaloneHostTest, globals_own_a_count_of_every_word_they_hold) {
    const std::size_t before = morvel::values::live_bigint_blocks();
    {
        VMHost host(new_globals());
        // 2^60 is stored in a big-integer block of its own, so the number of live blocks shows
        // whether anyone still holds the word.
        Value big = morvel::values::value_from_i64(int64_t{1} << 60);
        ASSERT_TRUE(host.set_global("x", big).ok());
        // set_global takes a count of its own and leaves the caller's alone. After this drop only
        // the map keeps the block alive, and overwriting "x" further down frees it.
        ASSERT_TRUE(morvel::values::value_drop(big).ok()) << "the caller's own count";
        EXPECT_EQ(morvel::values::live_bigint_blocks(), before + 1) << "the map keeps its own";

        Value text = python_value("'kept'");
        ASSERT_TRUE(host.set_global("y", text).ok());
        ASSERT_TRUE(morvel::values::value_drop(text).ok());
        EXPECT_EQ(text_of_global(host, "y"), "kept");

        ASSERT_TRUE(host.set_global("x", Value::small_int(1)).ok());
        EXPECT_EQ(morvel::values::live_bigint_blocks(), before) << "a replaced word is given back";
    }
    // The fixture checks that the handle of "y" went with the map.
}

TEST_F(StandaloneHostTest, writes_from_outside_are_listed_once_each_until_taken) {
    // Only set_owned_from_outside puts a name on the list; set_global from the running program
    // does not.
    VMHost host(new_globals());
    Globals& globals = *host.globals();
    ASSERT_TRUE(globals.set_owned_from_outside("a", Value::small_int(1)).ok());
    ASSERT_TRUE(host.set_global("program", Value::small_int(2)).ok()) << "a program's store is no outside write";
    ASSERT_TRUE(globals.set_owned_from_outside("b", Value::small_int(3)).ok());
    ASSERT_TRUE(globals.set_owned_from_outside("a", Value::small_int(4)).ok());
    ASSERT_TRUE(globals.has_outside_writes());
    // "a" was written twice but is listed once, at the place of its first write, while its value
    // is the later 4. Taking the list also empties it.
    EXPECT_EQ(globals.take_outside_writes(), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(globals.has_outside_writes());
    EXPECT_EQ(*host.get_global("a").value(), Value::small_int(4)) << "stored as set_owned stores";

    // After a take every name counts anew, also one whose entry moved into a gap.
    ASSERT_TRUE(globals.set_owned_from_outside("b", Value::small_int(5)).ok());
    // The entries are a, program, b, so removing "a" moves "b" to the front. The second write to
    // "b" must still be recognised as already listed, which gives b, program and not b, program,
    // b.
    ASSERT_TRUE(host.delete_global("a").ok());
    ASSERT_TRUE(globals.set_owned_from_outside("program", Value::small_int(6)).ok());
    ASSERT_TRUE(globals.set_owned_from_outside("b", Value::small_int(7)).ok());
    EXPECT_EQ(globals.take_outside_writes(), (std::vector<std::string>{"b", "program"}));
    EXPECT_TRUE(globals.take_outside_writes().empty());
}

TEST_F(StandaloneHostTest, a_top_level_closure_parent_sees_later_globals_and_assigns_only_existing_ones) {
    VMHost host(new_globals());
    // An empty closure argument means code at the top level, so the parent reads the globals
    // themselves and not a copy: "late" is found once it is set, though the parent was made
    // earlier.
    morvel::vm::ClosureRef parent = host.globals_ref({});
    ASSERT_TRUE(parent);
    EXPECT_FALSE(parent->find("late").has_value());
    ASSERT_TRUE(host.set_global("late", Value::small_int(7)).ok());
    EXPECT_EQ(parent->find("late"), Value::small_int(7));

    ASSERT_TRUE(parent->resolve("late", Value::small_int(8)).ok());
    EXPECT_EQ(*host.get_global("late").value(), Value::small_int(8));
    // Assigning to an unbound name through the parent reports success but creates no global, so
    // success alone does not tell the caller that something was stored.
    ASSERT_TRUE(parent->resolve("unbound", Value::small_int(1)).ok());
    EXPECT_FALSE(host.has_global("unbound")) << "a name bound nowhere stays unbound";

    ASSERT_TRUE(host.set_global("nothing", Value::nil()).ok());
    EXPECT_FALSE(parent->find("nothing").has_value()) << "nil counts as unbound";

    // With a frame closure the closure itself is the parent.
    EXPECT_EQ(host.globals_ref(parent).get(), parent.get());
}

TEST_F(StandaloneHostTest, python_side_operations_report_python_errors_with_their_kind_and_text) {
    VMHost host(new_globals());
    Value list = python_value("[1, 2]");
    // The item comes first and the container second. Neither word is consumed, so the list stays
    // usable for get_item and is dropped at the end.
    auto found = host.contains(Value::small_int(2), list);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, Value::boolean(true));

    auto missing = host.get_item(list, Value::small_int(10));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), VMErrorKind::IndexError);
    EXPECT_EQ(missing.error().message(), "list index out of range");

    auto attribute = host.get_attr(Value::small_int(1), "no_such_thing");
    ASSERT_FALSE(attribute.ok());
    EXPECT_EQ(attribute.error().kind(), VMErrorKind::AttributeError);
    // Only the start of the message is compared, so text that Python may add after it does not
    // fail the test.
    EXPECT_EQ(attribute.error().message().rfind("'int' object has no attribute 'no_such_thing'", 0), 0u)
        << attribute.error().message();

    // The error is raised inside the object's own __contains__, and it must come through with its
    // own kind and not as a general failure of the membership test.
    Value raising = python_value("type('C', (), {'__contains__': lambda self, item: 1 / 0})()");
    auto broken = host.contains(Value::small_int(1), raising);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().kind(), VMErrorKind::ZeroDivisionError);
    EXPECT_EQ(broken.error().message(), "division by zero");

    // get_iter takes a Python object directly, not a value word, so there is no handle to drop
    // here.
    auto iterator = host.get_iter(Py_None);
    ASSERT_FALSE(iterator.ok());
    EXPECT_EQ(iterator.error().kind(), VMErrorKind::TypeError);
    EXPECT_EQ(iterator.error().message(), "'NoneType' object is not iterable");

    EXPECT_EQ(host.context(), nullptr) << "a new host has no context";
    // These drops return the handles made by python_value. Without them TearDown would report a
    // leak.
    ASSERT_TRUE(morvel::values::value_drop(list).ok());
    ASSERT_TRUE(morvel::values::value_drop(raising).ok());
}

}  // namespace

namespace {

TEST_F(StandaloneHostTest, a_remembered_position_is_checked_before_it_is_trusted) {
    VMHost host(new_globals());
    // A hint holds the entry's position counted from one, so 0 points at no entry. Each hinted
    // store writes the position it used back into the variable: 1 for "a" and 3 for "c", because
    // "b" took the second place.
    uint32_t hint_a = 0;
    uint32_t hint_c = 0;
    ASSERT_TRUE(host.set_global_hinted("a", Value::small_int(1), hint_a).ok());
    ASSERT_TRUE(host.set_global("b", Value::small_int(2)).ok());
    ASSERT_TRUE(host.set_global_hinted("c", Value::small_int(3), hint_c).ok());
    EXPECT_EQ(hint_a, 1u);
    EXPECT_EQ(hint_c, 3u);
    // Removing "a" moves "c" into its place: both hints are now stale.
    ASSERT_TRUE(host.delete_global("a").ok());
    // The old hint 3 now lies past the end of the two entries c, b. The store still finds "c" by
    // name and corrects the hint to 1.
    ASSERT_TRUE(host.set_global_hinted("c", Value::small_int(30), hint_c).ok());
    EXPECT_EQ(hint_c, 1u) << "the hint follows the entry";
    // The hint for "a" is still 1, but "c" now sits there. The name at that position has to be
    // compared before writing, or this store would overwrite "c" with 10. As "a" is no longer
    // bound, it is added at the end.
    ASSERT_TRUE(host.set_global_hinted("a", Value::small_int(10), hint_a).ok());
    EXPECT_EQ(names_of(*host.globals()), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(*host.get_global("c").value(), Value::small_int(30));
    EXPECT_EQ(*host.get_global("b").value(), Value::small_int(2)) << "a stale hint never writes another name";
    EXPECT_EQ(*host.get_global("a").value(), Value::small_int(10));
    // A hint far outside the map must not be used as an index. The store falls back to the name,
    // finds "b" in second place and sets the hint to 2.
    uint32_t wild = 99;
    ASSERT_TRUE(host.set_global_hinted("b", Value::small_int(20), wild).ok());
    EXPECT_EQ(*host.get_global("b").value(), Value::small_int(20));
    EXPECT_EQ(wild, 2u);
}

}  // namespace

namespace {

TEST_F(StandaloneHostTest, has_no_registry_for_broadcasting_and_nd_work) {
    VMHost host(new_globals());
    // The host is given a context here, so the refusal below comes from standalone mode itself and
    // not from a missing context.
    host.set_context(morvel::py::Ref::steal(PyDict_New()));
    auto registry = host.registry();
    ASSERT_FALSE(registry.ok());
    EXPECT_EQ(registry.error().kind(), VMErrorKind::RuntimeError);
    EXPECT_EQ(registry.error().message(), "Registry not available in standalone mode");
}

}  // namespace
