// ClosureScope to the VM's closure record and back: the captured words, the parent kinds a
// Python parent becomes, the refusals, and the dict parent's lookups and stores.
#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "exec/tree/closure_scope.h"
#include "exec/tree/closure_scope_conversion.h"
#include "python/ref.h"
#include "values/struct_registry.h"

namespace {

using morvel::py::Ref;
using morvel::values::Value;
namespace scope = morvel::scope;

// Each call gets a fresh globals dict, so expressions share no names. On failure the test is
// marked as failed, the exception is cleared so that it cannot disturb later calls, and the
// returned Ref is null.
Ref evaluated(const char* expression) {
    Ref globals = Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    Ref value = Ref::steal(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
    EXPECT_TRUE(value) << "evaluating " << expression;
    if (!value) PyErr_Clear();
    return value;
}

// PyErr_GetRaisedException hands over the exception and clears the indicator, so a second call
// gives an empty string. For a built-in exception tp_name is the bare name, as in "TypeError".
std::string error_text() {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (!raised) return "";
    Ref text = Ref::steal(PyObject_Str(raised.get()));
    std::string name = Py_TYPE(raised.get())->tp_name;
    return name + ": " + (text ? PyUnicode_AsUTF8(text.get()) : "?");
}

class ClosureConversion : public ::testing::Test {
protected:
    std::shared_ptr<morvel::values::StructRegistry> registry = std::make_shared<morvel::values::StructRegistry>();

    // Marks the test as failed and returns null on a refusal, so callers assert the pointer before
    // using it. Tests that expect a refusal call py_scope_to_native directly.
    std::shared_ptr<morvel::vm::NativeClosureScope> native(PyObject* object) {
        auto made = scope::py_scope_to_native(object, registry);
        EXPECT_TRUE(made.ok()) << error_text();
        return made.ok() ? std::move(made).value() : nullptr;
    }
};

// The names are out of alphabetical order on purpose, so that insertion order can be told from
// sorting. 2**70 does not fit in 64 bits and must survive the way there and back.
TEST_F(ClosureConversion, CapturedWordsKeepTheirOrderAndValues) {
    Ref captured = evaluated("{'b': 2, 'a': None, 'big': 2**70}");
    Ref object = scope::make_closure_scope(captured.get(), nullptr);
    auto record = native(object.get());
    ASSERT_TRUE(record);
    const auto& entries = record->captured().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "b");
    EXPECT_EQ(entries[1].name, "a");
    EXPECT_TRUE(entries[0].value.is_int() && entries[0].value.as_int() == 2);
    // A ClosureScope's None is no binding: the record's entry is unbound, which lookups pass over.
    EXPECT_TRUE(entries[1].value.is_unbound());
    EXPECT_FALSE(record->find("a"));
    EXPECT_EQ(record->parent(), nullptr);

    // Back again: a new dict with the same items, nil as None.
    auto back = scope::closure_scope_to_py(*record);
    ASSERT_TRUE(back.ok()) << error_text();
    const scope::ClosureScope* converted = scope::closure_scope_of(back.value().get());
    ASSERT_NE(converted, nullptr);
    EXPECT_NE(converted->captured.get(), captured.get());
    // PyObject_RichCompareBool gives 1 for equal, 0 for unequal and -1 for an error, so comparing
    // with 1 rejects the error case too.
    EXPECT_EQ(PyObject_RichCompareBool(converted->captured.get(), captured.get(), Py_EQ), 1);
    EXPECT_FALSE(converted->parent);
}

TEST_F(ClosureConversion, ParentsBecomeRecordsDictScopesOrNothing) {
    // The Ref made by evaluated ends with this statement, so the scope has to hold its own
    // reference to the dict.
    Ref grand = scope::make_closure_scope(evaluated("{'g': 1}").get(), nullptr);
    Ref chained = scope::make_closure_scope(evaluated("{'c': 2}").get(), grand.get());
    auto record = native(chained.get());
    ASSERT_TRUE(record);
    auto* parent = dynamic_cast<morvel::vm::NativeClosureScope*>(record->parent().get());
    ASSERT_NE(parent, nullptr);
    // The chained record does not hold g itself, so this lookup has to go on to the parent record.
    auto found = record->find("g");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->as_int(), 1);

    // A dict parent stays that very dict: lookups read it now, stores go to names it holds.
    Ref globals = evaluated("{'n': 5, 'text': 'x'}");
    Ref with_dict = scope::make_closure_scope(evaluated("{'n': None}").get(), globals.get());
    auto over_dict = native(with_dict.get());
    ASSERT_TRUE(over_dict);
    auto* dict_scope = dynamic_cast<scope::DictClosureScope*>(over_dict->parent().get());
    ASSERT_NE(dict_scope, nullptr);
    EXPECT_EQ(dict_scope->dict(), globals.get());
    // The record has its own n, but from None and therefore unbound, so the lookup passes over it
    // and finds 5 in the dict.
    auto n = over_dict->find("n");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->as_int(), 5);
    // Added after the conversion, so finding it proves that the dict is read at lookup time and
    // was not copied.
    PyDict_SetItemString(globals.get(), "late", evaluated("7").get());
    auto late = over_dict->find("late");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->as_int(), 7);
    EXPECT_FALSE(over_dict->find("absent"));
    // The record's own nil entry is where an assignment of n lands, not the dict.
    ASSERT_TRUE(over_dict->resolve("n", Value::small_int(9)).ok());
    EXPECT_EQ(PyLong_AsLong(PyDict_GetItemString(globals.get(), "n")), 5);
    // Asked directly, the dict scope overwrites n because the dict holds that name. For a name it
    // does not hold, the call below still reports success but adds no key.
    ASSERT_TRUE(dict_scope->resolve("n", Value::small_int(8)).ok());
    EXPECT_EQ(PyLong_AsLong(PyDict_GetItemString(globals.get(), "n")), 8);
    ASSERT_TRUE(dict_scope->resolve("unbound", Value::small_int(1)).ok());
    EXPECT_EQ(PyDict_GetItemString(globals.get(), "unbound"), nullptr);
    // Converted back, the dict parent is the same dict again.
    auto back = scope::closure_scope_to_py(*over_dict);
    ASSERT_TRUE(back.ok()) << error_text();
    EXPECT_EQ(scope::closure_scope_of(back.value().get())->parent.get(), globals.get());

    // Any other parent gives none.
    Ref other = scope::make_closure_scope(evaluated("{}").get(), evaluated("[1]").get());
    auto without = native(other.get());
    ASSERT_TRUE(without);
    EXPECT_EQ(without->parent(), nullptr);
}

// The conversion back writes the captured words, not names set on the record later: self_name is
// bound to 3 in the record, yet the dict has the single key keep.
TEST_F(ClosureConversion, NamesBoundAfterwardsAreLeftOutOfThePythonForm) {
    Ref object = scope::make_closure_scope(evaluated("{'keep': 1}").get(), nullptr);
    auto record = native(object.get());
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->set("self_name", Value::small_int(3)).ok());
    auto back = scope::closure_scope_to_py(*record);
    ASSERT_TRUE(back.ok()) << error_text();
    PyObject* dict = scope::closure_scope_of(back.value().get())->captured.get();
    EXPECT_EQ(PyDict_Size(dict), 1);
    EXPECT_NE(PyDict_GetItemString(dict, "keep"), nullptr);
}

TEST_F(ClosureConversion, RefusalsMakeNoRecord) {
    struct Case {
        const char* object;
        const char* error;
    } cases[] = {
        {"{'a': 1}", "TypeError: Expected ClosureScope for py_scope_to_native"},
        {"None", "TypeError: Expected ClosureScope for py_scope_to_native"},
    };
    // A plain dict is refused like None, although a dict is accepted as the parent of a scope.
    for (const Case& c : cases) {
        auto made = scope::py_scope_to_native(evaluated(c.object).get(), registry);
        ASSERT_FALSE(made.ok()) << c.object;
        EXPECT_EQ(error_text(), c.error) << c.object;
    }
    // The valid key comes first, so the refusal happens partway through the dict and must still
    // give an error and no record.
    Ref bad_key = scope::make_closure_scope(evaluated("{'fine': 1, 2: 'int key'}").get(), nullptr);
    auto made = scope::py_scope_to_native(bad_key.get(), registry);
    ASSERT_FALSE(made.ok());
    // Searching backwards from position 0 can match only at the start, so this checks the
    // exception type and leaves the wording open.
    EXPECT_EQ(error_text().rfind("TypeError: ", 0), 0u);
}

}  // namespace
