// A module name bound to a function of a block (the store and PatchClosure a definition makes)
// and then written another word by a plain StoreScope: the block's earlier function, whose name
// loads are warm, reads the word the module holds now, and a definition binding it again is seen.
#include "call_test_support.h"

#include <string>
#include <vector>

namespace vm_test {
namespace module_name_rebind_test {

using morvel::vm::VM;

class ModuleNameRebindTest : public CountedTest {};

enum class Rebind { Int, Nil, PythonObject, UnpatchedFunction, PatchedFunction };

// f reads the module name h; it is defined first, h after it and patched into f's block.
CodeRef reader() {
    Assembler f("f");
    f.load_scope("h").op(OpCode::Return);
    return f.build();
}

CodeRef returning(int64_t n, const char* name) {
    Assembler g(name);
    g.load_int(n).op(OpCode::Return);
    return g.build();
}

// `name` = the top word, as a module assignment stores it: the local and the scope.
void assign(Assembler& m, const std::string& name) {
    m.op(OpCode::DupTop).store_local(name).store_scope(name);
}

// Defines f and h, calls f (warming its load of h), then rebinds h by each step in turn and calls
// f after each: the module's result is the word f reads at the end.
CodeRef module_code(const std::vector<Rebind>& steps) {
    Assembler m;
    m.local("f");
    m.local("h");
    make_function(m, reader(), "f");
    assign(m, "f");
    make_function(m, returning(1, "h"), "h");
    assign(m, "h");
    m.load_local("f").load_local("h").op(OpCode::PatchClosure, m.name("h"));
    m.load_local("f").op(OpCode::Call, 0).op(OpCode::PopTop);
    for (Rebind step : steps) {
        switch (step) {
            case Rebind::Int: m.load_int(7); break;
            case Rebind::Nil: m.load_const(Value::nil()); break;
            case Rebind::PythonObject: m.load_const(py_exec("result = len")); break;
            case Rebind::UnpatchedFunction: make_function(m, returning(2, "k"), "k"); break;
            case Rebind::PatchedFunction: make_function(m, returning(3, "h"), "h"); break;
        }
        assign(m, "h");
        if (step == Rebind::PatchedFunction)
            m.load_local("f").load_local("h").op(OpCode::PatchClosure, m.name("h"));
        // Twice, so the second read comes from whatever the first one remembered.
        m.load_local("f").op(OpCode::Call, 0).op(OpCode::PopTop);
        m.load_local("f").op(OpCode::Call, 0).op(OpCode::PopTop);
    }
    m.load_local("f").op(OpCode::Call, 0).op(OpCode::Return);
    return m.build();
}

TEST_F(ModuleNameRebindTest, a_block_function_reads_the_word_a_plain_store_gave_its_sibling_name) {
    struct Case {
        const char* what;
        std::vector<Rebind> steps;
    };
    const Case cases[] = {
        {"an int", {Rebind::Int}},
        {"None", {Rebind::Nil}},
        {"a Python object", {Rebind::PythonObject}},
        {"a function of no block", {Rebind::UnpatchedFunction}},
        {"a definition again", {Rebind::PatchedFunction}},
        {"an int, then a definition", {Rebind::Int, Rebind::PatchedFunction}},
        {"a Python object, a definition, a Python object", {Rebind::PythonObject, Rebind::PatchedFunction,
                                                            Rebind::PythonObject}},
        {"a definition, then a function of no block", {Rebind::PatchedFunction, Rebind::UnpatchedFunction}},
        {"a function of no block, then a definition", {Rebind::UnpatchedFunction, Rebind::PatchedFunction}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        auto result = run(vm, host, module_code(c.steps));
        ASSERT_TRUE(result.ok()) << result.error().message();
        const Value* named = vm.vm_globals.find("h");
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(*result, *named) << "f reads what the module's h holds";
        switch (c.steps.back()) {
            case Rebind::Int: EXPECT_EQ(*result, Value::small_int(7)); break;
            case Rebind::Nil: EXPECT_TRUE(result->is_nil()); break;
            case Rebind::PythonObject: EXPECT_TRUE(result->is_py_object()); break;
            case Rebind::UnpatchedFunction:
            case Rebind::PatchedFunction: EXPECT_TRUE(result->is_function()); break;
        }
        release(vm, *result);
    }
}

}  // namespace module_name_rebind_test
}  // namespace vm_test
