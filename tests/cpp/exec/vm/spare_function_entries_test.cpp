// The function table's spare entry: the last entry released whose record can serve again stays
// whole in its freed slot for the next function of the same site (MakeFunction of a closure made
// and dropped each round), and nothing else takes it back.
#include "runtime/function_table.h"
#include "runtime/function_table_fixture.h"
#include "runtime/native_closure_scope.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <memory>

namespace spare_function_entries_test {

using morvel::values::FunctionEntry;
using morvel::values::FunctionTable;
using morvel::values::Value;
using morvel::vm::NativeClosureScope;

using SpareFunctionEntries = function_table_fixture::FunctionTableFixture;

// The last entry released whose record can serve again stays whole in its slot: a function of
// the same code object, context, parent and registry takes it back, and nothing else does.
TEST_F(SpareFunctionEntries, a_spare_entry_is_taken_back_only_by_a_function_of_its_code_object_context_and_parent) {
    auto code_object = morvel::py::Ref::steal(PyUnicode_FromString("the code object"));
    auto context = morvel::py::Ref::steal(PyDict_New());
    auto other_object = morvel::py::Ref::steal(PyUnicode_FromString("another code object"));
    auto other_context = morvel::py::Ref::steal(PyDict_New());
    auto other_registry = std::make_shared<morvel::values::StructRegistry>();
    auto parent = std::make_shared<NativeClosureScope>(nullptr, registry_);
    const Py_ssize_t object_refs = Py_REFCNT(code_object.get());
    const Py_ssize_t context_refs = Py_REFCNT(context.get());
    auto made = [&]() {
        auto closure = std::make_shared<NativeClosureScope>(parent, registry_);
        return table_->add(FunctionEntry{{}, code_object.clone(), std::move(closure), context.clone()});
    };

    const Value first = made();
    NativeClosureScope* record = table_->find(first)->closure.get();
    record->capture_first("i", Value::small_int(4));
    release(first);
    EXPECT_EQ(table_->find(first), nullptr) << "the released word resolves to nothing";
    EXPECT_EQ(table_->live(), 0u) << "a spare entry is no live one";
    EXPECT_EQ(Py_REFCNT(code_object.get()), object_refs + 1) << "the spare keeps its code object";

    struct Row {
        const char* what;
        PyObject* object;
        PyObject* context;
        const morvel::vm::ClosureScope* parent;
        const morvel::values::StructRegistry* registry;
    };
    const Row misfits[] = {
        {"another code object", other_object.get(), context.get(), parent.get(), registry_.get()},
        {"another context", code_object.get(), other_context.get(), parent.get(), registry_.get()},
        {"no context", code_object.get(), nullptr, parent.get(), registry_.get()},
        {"another parent", code_object.get(), context.get(), nullptr, registry_.get()},
        {"another registry", code_object.get(), context.get(), parent.get(), other_registry.get()},
    };
    for (const Row& row : misfits) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(table_->spare_entry_for(row.object, row.context, row.parent, row.registry), nullptr);
    }
    FunctionEntry* spare = table_->spare_entry_for(code_object.get(), context.get(), parent.get(), registry_.get());
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->closure.get(), record);
    EXPECT_EQ(*spare->closure->find_own("i"), Value::small_int(4)) << "not emptied: the caller refills it";
    const Value second = table_->revive_spare();
    EXPECT_EQ(second.index(), first.index());
    EXPECT_NE(second, first) << "a new generation";
    ASSERT_NE(table_->find(second), nullptr);
    EXPECT_EQ(table_->find(second)->closure.get(), record);
    EXPECT_EQ(table_->find(first), nullptr) << "the old word still names nothing";
    EXPECT_EQ(table_->live(), 1u);
    EXPECT_EQ(table_->spare_entry_for(code_object.get(), context.get(), parent.get(), registry_.get()), nullptr)
        << "taken once";
    release(first);  // a stale word gives back nothing
    EXPECT_NE(table_->find(second), nullptr);
    EXPECT_EQ(table_->size(), 1u);

    // A record that cannot serve again leaves no spare: its entry goes at once.
    ASSERT_TRUE(record->set("x", Value::small_int(1)).ok());
    release(second);
    EXPECT_EQ(table_->spare_entry_for(code_object.get(), context.get(), parent.get(), registry_.get()), nullptr);
    EXPECT_EQ(Py_REFCNT(code_object.get()), object_refs);
    EXPECT_EQ(Py_REFCNT(context.get()), context_refs);

    // A spare whose record is written into and then let go gives back its parts.
    const Value third = made();
    release(third);
    ASSERT_NE(table_->spare_entry_for(code_object.get(), context.get(), parent.get(), registry_.get()), nullptr);
    table_->drop_spare();
    EXPECT_EQ(table_->spare_entry_for(code_object.get(), context.get(), parent.get(), registry_.get()), nullptr);
    EXPECT_EQ(table_->take_spare_closure(parent.get(), registry_.get()), nullptr) << "its record went too";
    EXPECT_EQ(Py_REFCNT(code_object.get()), object_refs);
    EXPECT_EQ(Py_REFCNT(context.get()), context_refs);
    EXPECT_EQ(table_->live(), 0u);
    EXPECT_EQ(table_->size(), 1u) << "one slot served every function";
}

// Another function made while an entry is spare takes its slot rather than growing the table;
// the spare's record still serves the function made after.
TEST_F(SpareFunctionEntries, a_function_of_another_site_takes_the_spare_entrys_slot_and_leaves_its_record) {
    const Value first = add();
    NativeClosureScope* record = table_->find(first)->closure.get();
    release(first);
    const Value other = add();
    EXPECT_EQ(other.index(), first.index());
    EXPECT_EQ(table_->size(), 1u);
    EXPECT_EQ(table_->spare_entry_for(nullptr, nullptr, nullptr, registry_.get()), nullptr) << "no spare entry";
    EXPECT_EQ(table_->take_spare_closure(nullptr, registry_.get()).get(), record);
    release(other);
    EXPECT_EQ(table_->live(), 0u);
}

}  // namespace spare_function_entries_test
