// MakeFunction and PatchClosure: what a closure captures, how a function sees itself, the patch
// that lets functions of one block see each other, and the closure record's lookups.
#include "call_test_support.h"
#include "bytecode/python/py_code_object.h"

#include "runtime/python_values.h"

#include <memory>

namespace vm_test {
namespace {

using morvel::vm::NativeClosureScope;
using morvel::vm::VM;

// Assembles small bytecode programs, runs them on a VM with a test host, and checks both the
// returned value and the closure record the VM keeps for a function. A function word carries an
// index, and closure_of turns that index into the record. Programs that need the function
// afterwards but return something else store it in the host's globals first. The lookup test
// builds a NativeClosureScope on a parent by hand and runs no bytecode; it shows the find and
// store rules that the programs depend on.
class ClosuresTest : public CountedTest {};

// A function "f" that returns the scope name `name`.
CodeRef returning_scope(const std::string& name) {
    // The name is read with a scope load, so it is looked up when the function is called and not
    // when it is made. Tests that just inspect the closure can pass a name that exists nowhere.
    Assembler f("f");
    f.load_scope(name).op(OpCode::Return);
    return f.build();
}

TEST_F(ClosuresTest, make_function_captures_set_locals_that_the_name_map_does_not_hold) {
    VM vm;
    TestHost host;
    Assembler m;
    m.local("a");
    m.local("b");
    m.local("c");
    m.local("g");
    m.local("counted");
    m.load_int(1).store_local("a");
    m.load_const(Value::canary()).store_local("c");
    m.load_int(5).store_scope("g");  // also in the name map: read from the scope, never captured
    m.load_const(big(3)).store_local("counted");
    make_function(m, returning_scope("a"));
    m.op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    ASSERT_TRUE(result->is_function());
    NativeClosureScope* closure = closure_of(vm, result->index());
    ASSERT_NE(closure, nullptr);
    // Five locals are declared; b, c and g are filtered out, which leaves a and counted. The
    // helper got no name here, so no self-binding adds a third entry.
    EXPECT_EQ(closure->captured().size(), 2u);
    ASSERT_NE(closure->captured().find("a"), nullptr);
    EXPECT_EQ(*closure->captured().find("a"), Value::small_int(1));
    EXPECT_FALSE(closure->captured().contains("b")) << "nil is not captured";
    EXPECT_FALSE(closure->captured().contains("c")) << "the not-given marker is not captured";
    EXPECT_FALSE(closure->captured().contains("g")) << "names of the VM name map are not captured";
    ASSERT_NE(closure->captured().find("counted"), nullptr);
    EXPECT_TRUE(is_big(*closure->captured().find("counted"), 3)) << "a counted word keeps its own count";
    // Capturing is not assigning: is_assigned holds for names bound by the self-binding or by
    // PatchClosure, as the tests below show.
    EXPECT_FALSE(closure->is_assigned("a"));
}

TEST_F(ClosuresTest, captured_values_are_copies_taken_at_creation) {
    VM vm;
    TestHost host;
    Assembler m;
    m.local("a");
    m.local("f");
    m.load_int(1).store_local("a");
    make_function(m, returning_scope("a"));
    m.store_local("f");
    // The local changes after the function was made. The call still returns 1; a closure that
    // shared the local's slot would return 2.
    m.load_int(2).store_local("a");
    m.load_local("f").op(OpCode::Call, 0).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(1));
}

TEST_F(ClosuresTest, a_named_function_sees_itself_and_an_anonymous_one_does_not) {
    struct Case {
        const char* what;
        const char* name;  // empty: anonymous
        bool binds;
    };
    const Case cases[] = {
        {"named", "f", true},
        {"anonymous", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        Assembler m;
        // Both cases use code whose own name is f. Just the name given to make_function differs,
        // so the binding follows that name and not the name of the code object.
        make_function(m, returning_scope("f"), c.name);
        m.op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_TRUE(result.ok());
        NativeClosureScope* closure = closure_of(vm, result->index());
        ASSERT_NE(closure, nullptr);
        auto own = closure->find_own("f");
        EXPECT_EQ(own.has_value(), c.binds);
        if (own) {
            EXPECT_EQ(*own, *result) << "bound to its own function word";
        }
        EXPECT_EQ(closure->is_assigned("f"), c.binds);
    }
}

TEST_F(ClosuresTest, a_name_index_beyond_the_names_skips_the_self_binding) {
    VM vm;
    TestHost host;
    Assembler m;
    // The program registers no names, so operand 40 points past the end of its name table. The
    // function is still made and returned; it merely gets no binding for f.
    m.load_const(code_constant(returning_scope("f"))).op(OpCode::MakeFunction, 40).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    ASSERT_NE(closure_of(vm, result->index()), nullptr);
    EXPECT_EQ(closure_of(vm, result->index())->captured().size(), 0u);
}

TEST_F(ClosuresTest, a_named_function_recurses_by_its_own_name) {
    // f(n) = 0 when n == 0, else f(n - 1) + 2; no global f exists.
    Assembler f("f");
    f.local("n");
    f.params(1);
    f.load_local("n").load_int(0).op(OpCode::Eq);
    uint32_t to_recursion = f.jump(OpCode::JumpIfFalse);
    f.load_int(0).op(OpCode::Return);
    f.patch(to_recursion, f.here());
    // The callee goes on the stack first, then its argument n - 1, and the operand of Call is the
    // number of arguments. The 2 is added after the call returns, so the frames really nest.
    f.load_scope("f").load_local("n").load_int(1).op(OpCode::Sub).op(OpCode::Call, 1);
    f.load_int(2).op(OpCode::Add).op(OpCode::Return);
    VM vm;
    TestHost host;
    Assembler m;
    make_function(m, f.build(), "f");
    // f(50) recurses down to f(0) = 0 and adds 2 on each of the 50 returns, giving 100.
    m.load_int(50).op(OpCode::Call, 1).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(100));
    EXPECT_FALSE(host.find("f").has_value());
}

TEST_F(ClosuresTest, make_function_refuses_what_is_not_code) {
    struct Case {
        const char* what;
        Value word;  // owned
        const char* message;
    };
    const Case cases[] = {
        {"an int", Value::small_int(3), "Expected CodeObject: 'int' object is not an instance of 'CodeObject'"},
        {"nil", Value::nil(), "Expected CodeObject: 'None' is not an instance of 'CodeObject'"},
        {"a str", py_text("x"), "Expected CodeObject: 'str' object is not an instance of 'CodeObject'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        Assembler m;
        m.load_const(c.word).op(OpCode::MakeFunction, 0).op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), VMErrorKind::TypeError);
        EXPECT_EQ(result.error().message(), c.message);
        // A refused word leaves no half-made entry in the function table.
        EXPECT_TRUE(vm.functions().entries.empty());
    }
}

TEST_F(ClosuresTest, function_entries_keep_the_code_object_and_the_context) {
    VM vm;
    TestHost host;
    host.context_object = morvel::py::Ref::steal(PyUnicode_FromString("CTX"));
    Assembler m;
    make_function(m, returning_scope("a"), "f");
    m.op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(vm.functions().size(), 1u);
    const auto& entry = vm.functions().entries[0];
    EXPECT_EQ(entry.code->name(), "f");
    EXPECT_TRUE(morvel::compiler::is_code_object(entry.code_object.get())) << "the Python object the code came from";
    EXPECT_EQ(morvel::compiler::code_of_code_object(entry.code_object.get()), entry.code);
    // Compared by address: the entry holds the host's context object itself, not an equal one.
    EXPECT_EQ(entry.context.get(), host.context_object.get());
}

// Two functions of one block, each returning the other's result, patched as the compilers do:
// f() = g() + 1 and g() = 41.
TEST_F(ClosuresTest, patch_closure_lets_an_earlier_function_see_a_later_one) {
    struct Case {
        const char* what;
        bool patched;
    };
    const Case cases[] = {{"patched", true}, {"not patched", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler f("f");
        f.load_scope("g").op(OpCode::Call, 0).load_int(1).op(OpCode::Add).op(OpCode::Return);
        Assembler g("g");
        g.load_int(41).op(OpCode::Return);
        VM vm;
        TestHost host;
        Assembler m;
        m.local("f");
        m.local("g");
        // g is still nil here, so f's closure is made without it. This is the gap that the patch
        // closes.
        make_function(m, f.build());
        m.store_local("f");
        // The host's global keeps f, and its closure, after the run.
        m.load_local("f").store_scope("kept");
        make_function(m, g.build());
        m.store_local("g");
        // The function to patch is pushed first and the value to bind second; the operand is the
        // index of the name, here g, under which f will see that value.
        if (c.patched) m.load_local("f").load_local("g").op(OpCode::PatchClosure, m.name("g"));
        m.load_local("f").op(OpCode::Call, 0).op(OpCode::Return);
        auto result = run(vm, host, m.build());
        if (!c.patched) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind(), VMErrorKind::NameError);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(42));
        // f was made first and so has function index 0. A patched name counts as assigned, unlike
        // a plain captured one.
        EXPECT_TRUE(closure_of(vm, 0)->is_assigned("g"));
    }
}

TEST_F(ClosuresTest, patch_closure_drops_what_it_cannot_bind) {
    struct Case {
        const char* what;
        Value function;  // owned
        Value bound;     // owned
        uint32_t name_index;
    };
    // Each run makes one function, at index 0, so function index 7 is past the table. Name index 9
    // is past the few names of the program, while 0 is valid. The outcome is the same in the three
    // cases: no binding and no error.
    const Case cases[] = {
        {"two non-functions", big(1), py_text("x"), 0},
        {"a function index beyond the table", Value::function(7), Value::function(0), 0},
        {"a name index beyond the names", Value::function(0), Value::function(0), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        Assembler m;
        make_function(m, returning_scope("a"));
        // The host's global keeps the function after the run.
        m.store_scope("kept");
        m.name("g");
        // The 100 lies below the two operands. PatchClosure must pop both even when it drops the
        // patch, or Return would hand back one of them in place of 100.
        m.load_int(100).load_const(c.function).load_const(c.bound).op(OpCode::PatchClosure, c.name_index);
        m.op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(100)) << "both values left the stack";
        EXPECT_EQ(closure_of(vm, 0)->captured().size(), 0u);
    }
}

TEST_F(ClosuresTest, closure_lookups_fall_back_to_the_parent_and_stores_find_their_binding) {
    VM vm;
    auto parent = std::make_shared<TestClosure>();
    parent->capture("p", Value::small_int(1));
    parent->capture("shadowed", Value::small_int(2));
    NativeClosureScope closure(parent, vm.struct_registry);
    closure.capture("own", Value::small_int(3));
    // The scope has its own entry for shadowed but no value in it, while the parent holds 2. Reads
    // must skip this entry, yet a store must land in it.
    closure.capture("shadowed", Value::unbound());

    EXPECT_EQ(closure.find_own("own"), Value::small_int(3));
    EXPECT_FALSE(closure.find_own("p").has_value());
    EXPECT_FALSE(closure.find_own("shadowed").has_value()) << "an unbound entry counts as absent";
    EXPECT_EQ(closure.find("p"), Value::small_int(1));
    EXPECT_EQ(closure.find("shadowed"), Value::small_int(2)) << "the lookup goes on past an unbound entry";
    EXPECT_FALSE(closure.find("nowhere").has_value());

    // A store lands on the binding that holds the name: an unbound entry is this scope's own.
    Value five = big(5);
    ASSERT_TRUE(closure.resolve("shadowed", five).ok()) << "the scope takes a count of its own";
    // The caller's count is dropped before the check, so the scope's value has to stay readable on
    // its own count.
    release(vm, five);
    EXPECT_TRUE(is_big(*closure.find_own("shadowed"), 5));
    EXPECT_EQ(parent->find_own("shadowed"), Value::small_int(2));
    // p is held by the parent alone, so the store goes through to it: the parent's 1 becomes 9 and
    // no copy appears in this scope.
    ASSERT_TRUE(closure.resolve("p", Value::small_int(9)).ok());
    EXPECT_EQ(parent->find_own("p"), Value::small_int(9));
    EXPECT_FALSE(closure.find_own("p").has_value());
    // An ok result does not mean that something was stored: with no binding in the chain the call
    // succeeds and creates none.
    ASSERT_TRUE(closure.resolve("nowhere", Value::small_int(1)).ok());
    EXPECT_FALSE(closure.find("nowhere").has_value()) << "a name bound nowhere stays unbound";

    morvel::py::Ref dict = morvel::py::Ref::steal(PyDict_New());
    closure.capture("unset", Value::unbound());
    closure.capture("none", Value::nil());
    ASSERT_TRUE(closure.to_dict(dict.get()).ok());
    EXPECT_EQ(PyDict_Size(dict.get()), 3) << "own, shadowed and a stored None; unbound entries and parents are left out";
    // PyDict_GetItemString gives a borrowed reference, so nothing is released here. It gives null
    // for a missing key, which tells unset from a stored None.
    EXPECT_EQ(PyDict_GetItemString(dict.get(), "none"), Py_None);
    EXPECT_EQ(PyDict_GetItemString(dict.get(), "unset"), nullptr);
    EXPECT_NE(PyDict_GetItemString(dict.get(), "own"), nullptr);
}

TEST_F(ClosuresTest, a_store_inside_a_closure_reaches_the_enclosing_binding) {
    // The function assigns x through StoreScope; x is captured, so neither the host nor the VM
    // name map see the store, and a later call reads the new value.
    Assembler f("f");
    f.load_scope("x").load_int(1).op(OpCode::Add).store_scope("x").load_scope("x").op(OpCode::Return);
    VM vm;
    TestHost host;
    Assembler m;
    m.local("x");
    m.local("f");
    m.load_int(10).store_local("x");
    make_function(m, f.build(), "f");
    m.store_local("f");
    // The first call turns 10 into 11 and its result is popped; the second starts from 11 and
    // gives 12. If the store were lost between the calls, the result would be 11 again.
    m.load_local("f").op(OpCode::Call, 0).op(OpCode::PopTop);
    m.load_local("f").op(OpCode::Call, 0).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(12));
    EXPECT_FALSE(host.find("x").has_value());
    EXPECT_FALSE(vm.vm_globals.contains("x"));
}

}  // namespace
}  // namespace vm_test
