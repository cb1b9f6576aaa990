// A pipeline run nested inside another VM's run: the enum variants its VM made keep their texts
// in the outer tables, in its globals and in the result it hands back.
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/symbol_reinterning.h"

#include "host_package_path.h"

#include "exec/vm/vm.h"
#include "objects/types/py_enum_variant.h"
#include "runtime/enum_table.h"
#include "runtime/python_values.h"
#include "values/thread_context.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace symbol_reinterning_test {

using morvel::engine::Pipeline;
using morvel::values::Value;

// A pipeline whose VM registered the enum Color before the run, with `favourite` = Color.Red.
struct InnerProgram {
    Pipeline pipeline;
    uint32_t red = 0;

    InnerProgram() {
        put_host_package_on_path();
        morvel::types::install_enum_variant_forms();
        auto host = pipeline.ensure_host();
        EXPECT_TRUE(host.ok());
        morvel::vm::VM& vm = pipeline.executor->vm;
        const std::vector<std::string> variants{"Red", "Green"};
        EXPECT_TRUE(morvel::vm::register_enum_type(vm.enums, "Color", variants, vm.symbols).ok());
        red = *vm.symbols.find("Color.Red");
        EXPECT_TRUE(pipeline.executor->host->globals()->set("favourite", Value::symbol(red)).ok());
    }

    Value global(const char* name) { return *pipeline.executor->host->globals()->get(name); }
};

std::string str_of(PyObject* object) {
    return object == nullptr ? "<null>" : morvel::vm::python_str_or_empty(object);
}

TEST(SymbolReinterning, NestedRunRenumbersGlobalsAndResultIntoTheOuterTables) {
    morvel::vm::VM outer;
    // Symbols of the outer run take the low indexes, so the inner ones would read as these.
    for (const char* text : {"alpha", "beta", "gamma", "delta"}) outer.symbols.intern(text);
    InnerProgram inner;
    morvel::values::VmContextScope outer_run(outer.thread_tables());

    auto result = inner.pipeline.execute("favourite");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(str_of(result->get()), "Color.Red");

    auto outer_red = outer.symbols.find("Color.Red");
    ASSERT_TRUE(outer_red.has_value());
    EXPECT_NE(*outer_red, inner.red);
    EXPECT_EQ(inner.global("favourite").bits, Value::symbol(*outer_red).bits);
    ASSERT_EQ(outer.enums.types.size(), 1u);
    EXPECT_EQ(outer.enums.types[0].name, "Color");
    EXPECT_TRUE(outer.symbols.find("Color.Green").has_value());
}

TEST(SymbolReinterning, TopLevelRunLeavesItsOwnNumbers) {
    InnerProgram inner;
    auto result = inner.pipeline.execute("favourite");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(inner.global("favourite").bits, Value::symbol(inner.red).bits);
}

TEST(SymbolReinterning, RenumberingTouchesOnlyMappedSymbols) {
    morvel::engine::SymbolRenumbering renumbering;
    renumbering.indexes = {{3, 9}};
    EXPECT_EQ(renumbering.apply(Value::symbol(3)).bits, Value::symbol(9).bits);
    EXPECT_EQ(renumbering.apply(Value::symbol(4)).bits, Value::symbol(4).bits);
    EXPECT_EQ(renumbering.apply(Value::small_int(3)).bits, Value::small_int(3).bits);
}

}  // namespace symbol_reinterning_test
