// The closure a pickled VMFunction travels with: the captured names of every enclosing closure
// record folded into one ClosureScope without a parent, as lookups see them.
#include "exec/tree/closure_scope.h"
#include "host/closure_scope_python.h"
#include "host/globals.h"
#include "host/globals_scope.h"

#include "python/ref.h"
#include "runtime/native_closure_scope.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using morvel::py::Ref;
using morvel::values::Value;
using morvel::vm::NativeClosureScope;

std::vector<std::pair<std::string, long>> items_of(PyObject* dict) {
    std::vector<std::pair<std::string, long>> items;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(dict, &position, &key, &value))
        items.emplace_back(PyUnicode_AsUTF8(key), value == Py_None ? -1 : PyLong_AsLong(value));
    return items;
}

// The captured dict of a ClosureScope, through its pickle form.
Ref captured_of(PyObject* scope) {
    Ref reduced = Ref::steal(PyObject_CallMethod(scope, "__reduce__", nullptr));
    EXPECT_TRUE(reduced);
    if (!reduced) return Ref();
    PyObject* arguments = PyTuple_GetItem(reduced.get(), 1);
    EXPECT_EQ(PyTuple_GetItem(arguments, 1), Py_None);
    return Ref::borrow(PyTuple_GetItem(arguments, 0));
}

TEST(ClosurePickleForm, folds_enclosing_records_with_the_innermost_binding_winning) {
    auto registry = std::make_shared<morvel::values::StructRegistry>();
    auto globals = std::make_shared<morvel::hosts::Globals>(registry);
    ASSERT_TRUE(globals->set_owned("g", Value::small_int(9)).ok());
    auto outer = std::make_shared<NativeClosureScope>(std::make_shared<morvel::hosts::GlobalsScope>(globals), registry);
    outer->capture("a", Value::small_int(1));
    outer->capture("unset_inside", Value::small_int(7));
    outer->capture("b", Value::small_int(2));
    outer->capture("both_unset", Value::nil());
    ASSERT_TRUE(outer->set("itself", Value::small_int(5)).ok());
    auto inner = std::make_shared<NativeClosureScope>(outer, registry);
    inner->capture("a", Value::small_int(10));
    inner->capture("unset_inside", Value::nil());
    inner->capture("both_unset", Value::nil());
    ASSERT_TRUE(inner->set("own_name", Value::small_int(3)).ok());

    auto portable = morvel::hosts::vm_closure_to_portable_py(inner);
    ASSERT_TRUE(portable.ok());
    ASSERT_NE(morvel::scope::closure_scope_of(portable.value().get()), nullptr);
    Ref captured = captured_of(portable.value().get());
    ASSERT_TRUE(captured);
    // A nil word counts as unset in lookups: the enclosing record's word shows through it. Names
    // bound after a record was made and the globals at the end of the chain stay behind.
    const std::vector<std::pair<std::string, long>> expected{
        {"a", 10}, {"unset_inside", 7}, {"both_unset", -1}, {"b", 2}};
    EXPECT_EQ(items_of(captured.get()), expected);
}

TEST(ClosurePickleForm, no_closure_record_travels_as_none) {
    auto portable = morvel::hosts::vm_closure_to_portable_py(morvel::vm::ClosureRef());
    ASSERT_TRUE(portable.ok());
    EXPECT_EQ(portable.value().get(), Py_None);
}

}  // namespace
