// Constants, the operand stack, locals, Halt and Exit.
#include "vm_test_support.h"

#include "exec/vm/vm.h"

namespace vm_test {
namespace {

using morvel::vm::VM;

// Short instruction sequences are assembled, run on a VM with a TestHost, and checked by the word
// they return, the state they leave in the VM, or the error that ends them. A result belongs to
// the test, so a counted one is given back with release once it has been read. Some tests need a
// prepared start: the write-back test runs two sequences on one VM, and the last test sets up host
// names, arguments and a closure beforehand.
class StackAndLocalsTest : public CountedTest {};

TEST_F(StackAndLocalsTest, halt_returns_the_top_of_the_stack_and_nil_when_empty) {
    VM vm;
    TestHost host;
    {
        Assembler code;
        // Two values are pushed so that the top, 8, can be told from the 7 below it, which is
        // still on the stack when Halt ends the run.
        code.load_int(7).load_int(8).op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(*result, Value::small_int(8));
        EXPECT_TRUE(vm.frames.empty());
    }
    {
        Assembler code;
        code.op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->is_nil());
    }
}

TEST_F(StackAndLocalsTest, stack_instructions_on_short_stacks_read_nil) {
    struct Case {
        const char* what;
        std::vector<OpCode> ops;
        Value expected;
    };
    const Case cases[] = {
        {"LoadConst past the pool pushes nil", {OpCode::LoadConst}, Value::nil()},
        {"DupTop on an empty stack pushes nil", {OpCode::DupTop}, Value::nil()},
        {"PopTop on an empty stack does nothing", {OpCode::PopTop}, Value::nil()},
        {"RotTwo with one value does nothing", {OpCode::RotTwo}, Value::nil()},
        {"running off the end returns nil", {}, Value::nil()},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        // The argument 5 matters to LoadConst: no constant was added, so index 5 lies past the
        // pool. No Halt is emitted either, so these cases also rely on the run ending by itself.
        for (OpCode op : c.ops) code.op(op, 5);
        auto result = run(vm, host, code.build());
        ASSERT_TRUE(result.ok()) << c.what;
        EXPECT_EQ(*result, c.expected) << c.what;
    }
}

TEST_F(StackAndLocalsTest, dup_rot_and_pop_move_counted_words) {
    VM vm;
    TestHost host;
    Assembler code;
    // [a, b] -> DupTop, PopTop -> [a, b] -> RotTwo -> [b, a].
    code.load_const(big(1)).load_const(big(2)).op(OpCode::DupTop).op(OpCode::PopTop).op(OpCode::RotTwo).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    // Only a swap brings the first constant to the top; without RotTwo the result would be big(2).
    EXPECT_TRUE(is_big(*result, 1));
    release(vm, *result);
}

TEST_F(StackAndLocalsTest, locals_store_and_load_and_an_outside_slot_consumes_the_value) {
    VM vm;
    TestHost host;
    Assembler code;
    // Slot 40 lies outside the locals, so big(5) is taken off the stack and dropped instead of
    // stored. y gets big(6) here and big(7) on the next line, so the overwrite has a counted word
    // to give up.
    code.load_int(3).store_local("x").load_const(big(5)).op(OpCode::StoreLocal, 40).load_const(big(6)).store_local("y");
    // The values of x and y stay on the stack under the nil from slot 99, so Halt also meets the
    // counted big(7) below the result it returns.
    code.load_const(big(7)).store_local("y").load_local("x").load_local("y").op(OpCode::LoadLocal, 99).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->is_nil()) << "LoadLocal past the locals pushes nil";
}

TEST_F(StackAndLocalsTest, halt_writes_local_values_back_to_names_the_vm_already_holds) {
    VM vm;
    TestHost host;
    {
        // A first run binds x and y as scope names.
        Assembler code;
        code.load_int(1).store_scope("x").load_int(2).store_scope("y").op(OpCode::Halt);
        ASSERT_TRUE(run(vm, host, code.build()).ok());
    }
    Assembler code;
    code.load_const(big(9)).store_local("x").load_int(4).store_local("z").op(OpCode::Halt);
    // This gives y a slot without storing to it. The slot is still nil at Halt, so the 2 from the
    // first run must survive.
    code.local("y");
    ASSERT_TRUE(run(vm, host, code.build()).ok());
    const Value* x = vm.vm_globals.find("x");
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(is_big(*x, 9)) << "x was assigned through its slot";
    EXPECT_EQ(*vm.vm_globals.find("y"), Value::small_int(2)) << "a nil local does not overwrite";
    EXPECT_FALSE(vm.vm_globals.contains("z")) << "names the map does not hold are not added";
}

TEST_F(StackAndLocalsTest, exit_takes_its_code_from_the_stack_or_gives_zero) {
    struct Case {
        const char* what;
        Value top;
        uint32_t arg;
        // With argument 1 a small int is the code itself, so 3 exits with 3, and any other kind in
        // the table gives 1; the text "3" is not parsed. With argument 0 the code is 0, even with
        // 5 on top.
        int32_t code;
    };
    const Case cases[] = {
        {"int 3", Value::small_int(3), 1, 3},
        {"int -1", Value::small_int(-1), 1, -1},
        {"string \"3\"", py_text("3"), 1, 1},
        {"big integer", big(), 1, 1},
        {"argument 0 ignores the stack", Value::small_int(5), 0, 0},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.load_const(c.top).op(OpCode::Exit, c.arg);
        auto result = run(vm, host, code.build());
        ASSERT_FALSE(result.ok()) << c.what;
        // Exit leaves the run by the error path, so a caller has to look at the kind before it
        // treats a failed result as a fault.
        EXPECT_EQ(result.error().kind(), VMErrorKind::Exit) << c.what;
        EXPECT_EQ(result.error().exit_code(), c.code) << c.what;
        EXPECT_FALSE(vm.last_error.has_value()) << "an exit explains nothing";
    }
}

TEST_F(StackAndLocalsTest, exit_with_an_empty_stack_gives_code_one) {
    VM vm;
    TestHost host;
    Assembler code;
    // The argument asks for a code that is not there. The answer is 1, as for an unusable value,
    // not the 0 that argument 0 gives.
    code.op(OpCode::Exit, 1);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().exit_code(), 1);
}

TEST_F(StackAndLocalsTest, counted_constants_pass_through_locals_and_blocks_without_leaking) {
    VM vm;
    TestHost host;
    Assembler code;
    // Each round overwrites, duplicates and drops big integers and a complex number.
    code.load_const(big(1)).store_local("a");
    code.load_const(morvel::values::complex_new(1.0, 2.0)).store_local("b");
    code.op(OpCode::PushBlock, code.local("a"));
    // Inside the block a and b both come to hold big(2). The complex number that b held must be
    // kept meanwhile, because PopBlock puts it back.
    code.load_const(big(2)).store_local("a").load_local("a").op(OpCode::DupTop).op(OpCode::PopTop).store_local("b");
    code.op(OpCode::PopBlock, 0);
    code.load_local("a").load_local("b").op(OpCode::RotTwo).op(OpCode::PopTop).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    // [a, b] -> RotTwo -> [b, a] -> PopTop -> b: the complex number the block gave back to b.
    ASSERT_TRUE(result->is_complex());
    EXPECT_EQ(morvel::values::complex_parts(*result).imag, 2.0);
    release(vm, *result);
}

}  // namespace
}  // namespace vm_test

namespace vm_test {
namespace {

TEST_F(StackAndLocalsTest, globals_and_locals_give_dicts_of_the_names) {
    morvel::vm::VM vm;
    TestHost host;
    host.bind("outside", Value::small_int(1));
    {
        Assembler module;
        // Globals runs before g is stored, so the dict in g has no 'g' entry, while the dict that
        // Locals makes later has one. A name stored with store_scope appears twice in the text:
        // plain from the VM, and with host_ in front from the host.
        module.load_int(7).store_scope("x").op(OpCode::Globals).store_scope("g").op(OpCode::Locals).op(OpCode::Halt);
        auto result = run(vm, host, module.build());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(text_of(*result), "{'x': 7, 'g': {'x': 7, 'host_outside': 1, 'host_x': 7}, 'host_outside': 1, "
                                    "'host_x': 7, 'host_g': {'x': 7, 'host_outside': 1, 'host_x': 7}}")
            << "module-level Locals is Globals: the name map, then the host's names";
        release(vm, *result);
    }
    // In a function: its set locals (a parameter left INVALID or nil is omitted) and its closure.
    auto closure = std::make_shared<TestClosure>();
    closure->capture("captured", py_text("c"));
    Assembler function("f");
    function.local("a");
    function.local("b");
    function.local("unset");
    function.params(2);
    function.op(OpCode::Locals).op(OpCode::Halt);
    // The two arguments go to a and b. The canary in b counts as not set, and the third local gets
    // no argument at all, so a is the only local in the dict.
    std::vector<Value> args = {Value::small_int(1), Value::canary()};
    auto result = morvel::vm::vm_run_code(vm, function.build(), args, host, closure);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(text_of(*result), "{'a': 1, 'captured': 'c'}");
    release(vm, *result);
}

}  // namespace
}  // namespace vm_test
