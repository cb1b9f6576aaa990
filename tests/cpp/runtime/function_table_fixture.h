// A function table and a struct registry installed as the thread's current ones for one test,
// with entries made as MakeFunction makes them: shared by the tests of the table's counts and of
// its spare entry.
#pragma once

#include "runtime/function_table.h"
#include "runtime/native_closure_scope.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>

#include <memory>

namespace function_table_fixture {

class FunctionTableFixture : public ::testing::Test {
protected:
    FunctionTableFixture() : table_(std::make_shared<morvel::values::FunctionTable>()), installed_(tables()) {}

    morvel::values::VmThreadContext tables() {
        morvel::values::VmThreadContext context;
        context.functions = table_.get();
        context.structs = registry_.get();
        return context;
    }
    // An entry with a closure made while the table is current, as MakeFunction makes them.
    morvel::values::Value add() {
        auto closure = std::make_shared<morvel::vm::NativeClosureScope>(nullptr, registry_);
        return table_->add(morvel::values::FunctionEntry{{}, {}, std::move(closure), {}});
    }
    void retain(morvel::values::Value word) { ASSERT_TRUE(morvel::values::value_clone(word).ok()); }
    void release(morvel::values::Value word) { ASSERT_TRUE(morvel::values::value_drop(word).ok()); }

    std::shared_ptr<morvel::values::StructRegistry> registry_ = std::make_shared<morvel::values::StructRegistry>();
    std::shared_ptr<morvel::values::FunctionTable> table_;
    morvel::values::VmContextScope installed_;
};

}  // namespace function_table_fixture
