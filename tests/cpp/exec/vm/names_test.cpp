// LoadScope, StoreScope and LoadGlobal: the closure, the VM name map and the host, in their order.
#include "vm_test_support.h"

#include "exec/vm/dispatch_ops.h"

#include <memory>

namespace vm_test {
namespace {

using morvel::vm::VM;

// These tests run small hand-assembled programs and check which place a name is read from and
// which places a store reaches. Each test builds its own VM and TestHost, so bindings from one
// case cannot answer in another. Programs without a closure go through run, while those that need
// one pass it to vm_run_code directly. Small ints mark plain values; big and text values carry a
// count, so a test that gets one back as its result releases it after looking at it.
class NamesTest : public CountedTest {};

TEST_F(NamesTest, store_scope_writes_the_name_map_the_host_and_the_slot) {
    VM vm;
    TestHost host;
    // The counter is read without naming a VM, so earlier stores may already be in it; the test
    // compares the difference, which must be exactly one.
    uint64_t stores_before = morvel::vm::ops::scope_store_count();
    Assembler code;
    code.local("x");
    // The value is read back through the local slot and not by name, so the result shows that the
    // store reached the slot as well.
    code.load_const(big(1)).store_scope("x").load_local("x").op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(is_big(*result, 1)) << "the slot of x took the value";
    // The result's count is given back before the name map and the host are looked at, so both
    // must hold the value on their own account.
    release(vm, *result);
    ASSERT_NE(vm.vm_globals.find("x"), nullptr);
    EXPECT_TRUE(is_big(*vm.vm_globals.find("x"), 1));
    ASSERT_TRUE(host.find("x").has_value());
    EXPECT_TRUE(is_big(*host.find("x"), 1));
    EXPECT_EQ(morvel::vm::ops::scope_store_count(), stores_before + 1);
}

TEST_F(NamesTest, store_scope_does_not_create_a_missing_slot_while_the_jit_is_off) {
    VM vm;
    TestHost host;
    Assembler code;
    code.load_int(5).store_scope("far").op(OpCode::LoadLocal, 3).op(OpCode::Halt);
    // The only declared local sits at index 0, while the name is mapped to slot 3, beyond the
    // locals the frame starts with.
    code.local("near");
    code.map_slot("far", 3);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->is_nil()) << "local 3 was not created";
    EXPECT_EQ(*vm.vm_globals.find("far"), Value::small_int(5));
    EXPECT_EQ(*host.find("far"), Value::small_int(5));
}

TEST_F(NamesTest, store_scope_extends_the_locals_for_its_slot_while_the_jit_is_on) {
    VM vm;
    TestHost host;
    // With this flag set the same program must grow the locals to reach slot 3, so the load gives
    // 5 where the test above gets nil.
    vm.jit_enabled = true;
    Assembler code;
    code.load_int(5).store_scope("far").op(OpCode::LoadLocal, 3).op(OpCode::Halt);
    code.local("near");
    code.map_slot("far", 3);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::small_int(5));
}

TEST_F(NamesTest, load_scope_looks_in_closure_then_name_map_then_chain_then_host) {
    struct Case {
        const char* what;
        bool own;
        bool named;
        bool parent;
        bool hosted;
        int64_t expected;
    };
    // Each row takes away the highest-ranking place still bound, and each place holds its own rank
    // as its value. The number that comes back therefore names the place that answered: with the
    // closure's own map empty, the result is 2 from the name map although parent and host are
    // bound too.
    const Case cases[] = {
        {"the closure's own map wins", true, true, true, true, 1},
        {"then the VM name map", false, true, true, true, 2},
        {"then the closure's parents", false, false, true, true, 3},
        {"then the host", false, false, false, true, 4},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        auto parent = std::make_shared<TestClosure>();
        auto closure = std::make_shared<TestClosure>(parent);
        if (c.own) closure->capture("v", Value::small_int(1));
        if (c.named) vm.vm_globals.append("v", Value::small_int(2));
        if (c.parent) parent->capture("v", Value::small_int(3));
        if (c.hosted) host.bind("v", Value::small_int(4));
        Assembler code;
        code.load_scope("v").op(OpCode::Halt);
        auto result = morvel::vm::vm_run_code(vm, code.build(), {}, host, closure);
        ASSERT_TRUE(result.ok()) << c.what;
        EXPECT_EQ(*result, Value::small_int(c.expected)) << c.what;
    }
}

TEST_F(NamesTest, a_nil_closure_entry_counts_as_absent) {
    VM vm;
    TestHost host;
    auto closure = std::make_shared<TestClosure>();
    // A captured nil does not end the search: the lookup goes on to the name map and finds 2.
    closure->capture("v", Value::nil());
    vm.vm_globals.append("v", Value::small_int(2));
    Assembler code;
    code.load_scope("v").op(OpCode::Halt);
    auto result = morvel::vm::vm_run_code(vm, code.build(), {}, host, closure);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::small_int(2));
}

TEST_F(NamesTest, store_scope_inside_a_closure_assigns_the_enclosing_binding_only) {
    VM vm;
    TestHost host;
    auto parent = std::make_shared<TestClosure>();
    // The name is bound only in the parent, so the store has to walk up from the inner closure to
    // find it.
    parent->capture("n", Value::small_int(1));
    auto closure = std::make_shared<TestClosure>(parent);
    Assembler code;
    code.load_const(big(3)).store_scope("n").load_scope("n").op(OpCode::Halt);
    auto result = morvel::vm::vm_run_code(vm, code.build(), {}, host, closure);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(is_big(*result, 3)) << "the parent's binding changed";
    release(vm, *result);
    EXPECT_TRUE(host.stores.empty()) << "the host is not told";
    EXPECT_FALSE(vm.vm_globals.contains("n")) << "an absent name stays absent";
}

TEST_F(NamesTest, unbound_names_and_bad_indexes_fail) {
    VM vm;
    TestHost host;
    {
        Assembler code;
        code.load_scope("missing").op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), VMErrorKind::NameError);
        EXPECT_EQ(result.error().message(), "missing");
        EXPECT_EQ(morvel::vm::vm_error_display(result.error()), "NameError: name 'missing' is not defined");
    }
    // The programs declare no names, so index 7 is out of range for all three opcodes and the
    // error text must be the same. The int pushed first gives StoreScope a value to take.
    for (OpCode op : {OpCode::LoadScope, OpCode::StoreScope, OpCode::LoadGlobal}) {
        Assembler code;
        code.load_int(1).op(op, 7).op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(morvel::vm::vm_error_display(result.error()), "invalid name index 7 (names len=0)");
    }
}

TEST_F(NamesTest, load_global_skips_the_closure) {
    VM vm;
    TestHost host;
    auto closure = std::make_shared<TestClosure>();
    closure->capture("g", Value::small_int(1));
    Assembler code;
    code.op(OpCode::LoadGlobal, code.name("g")).op(OpCode::Halt);
    // One code object serves both runs, so only the host's binding differs between them. The first
    // run fails although the closure holds g, which shows that the closure is not consulted.
    auto code_ref = code.build();
    auto result = morvel::vm::vm_run_code(vm, code_ref, {}, host, closure);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::NameError);
    host.bind("g", py_text("from host"));
    result = morvel::vm::vm_run_code(vm, code_ref, {}, host, closure);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(text_of(*result), "from host");
    release(vm, *result);
}

TEST_F(NamesTest, a_failing_host_store_is_the_instructions_error_after_the_other_writes) {
    VM vm;
    TestHost host;
    // The host refuses stores to x. The value must still be in the name map afterwards: the write
    // made before the host was asked is not rolled back.
    host.failing_store = std::make_pair(std::string("x"), VMError::runtime_error("read-only"));
    Assembler code;
    code.load_const(big(4)).store_scope("x").op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(morvel::vm::vm_error_display(result.error()), "read-only");
    ASSERT_NE(vm.vm_globals.find("x"), nullptr);
    EXPECT_TRUE(is_big(*vm.vm_globals.find("x"), 4));
}

}  // namespace
}  // namespace vm_test
