// Methods of struct instances called by CallMethod: instance methods get the instance in front
// of the arguments, static methods only the arguments, inherited methods are found through the
// type's resolved tables, and the instance counts stay balanced.
#include "struct_test_support.h"

#include "values/value_ops.h"

#include <string>
#include <utility>
#include <vector>

namespace vm_test {
namespace struct_method_calls_test {

using morvel::types::StructDefinition;
using morvel::vm::VM;

class StructMethodCallsTest : public CountedTest {};

Value i(int64_t n) { return Value::small_int(n); }

uint32_t method_arg(Assembler& code, const std::string& method, uint32_t count) {
    return (code.name(method) << 16) | count;
}

// (self, p, q) => self.a * 100 + p * 10 + q
CodeRef weigh() {
    Assembler m("weigh");
    m.params(3);
    m.load_local("self").op(OpCode::GetAttr, m.name("a")).load_int(100).op(OpCode::Mul);
    m.load_local("p").load_int(10).op(OpCode::Mul).op(OpCode::Add).load_local("q").op(OpCode::Add);
    m.op(OpCode::Return);
    return m.build();
}

// (p, q) => p * 10 + q
CodeRef combine() {
    Assembler m("combine");
    m.params(2);
    m.load_local("p").load_int(10).op(OpCode::Mul).load_local("q").op(OpCode::Add).op(OpCode::Return);
    return m.build();
}

// Runs `receiver.method(1, 2)` on a new instance of `type` whose field a is 3.
morvel::Result<Value, VMError> call_on_new(VM& vm, TestHost& host, uint32_t type, const std::string& method) {
    auto slot = morvel::values::struct_registry_alloc(vm.structs(), type, {i(3)});
    EXPECT_TRUE(slot.ok());
    Assembler code;
    code.params(1).load_local("receiver").load_int(1).load_int(2);
    code.op(OpCode::CallMethod, method_arg(code, method, 2)).op(OpCode::Halt);
    return run(vm, host, code.build(), {Value::struct_slot(slot.ok() ? *slot : 0)});
}

TEST_F(StructMethodCallsTest, instance_methods_receive_the_instance_first_and_static_ones_do_not) {
    VM vm;
    TestHost host;
    StructDefinition base;
    base.name = "Base";
    base.fields.emplace_back("a");
    base.methods.insert_or_assign("weigh", code_method(weigh()));
    base.static_methods.insert_or_assign("combine", code_method(combine()));
    RegisteredType base_type = register_struct(vm, std::move(base));
    StructDefinition child;
    child.name = "Child";
    child.bases.push_back("Base");
    RegisteredType child_type = register_struct(vm, std::move(child));

    struct Case {
        uint32_t type;
        const char* method;
        Value expected;
    };
    const Case cases[] = {
        {base_type.index, "weigh", i(312)},
        {base_type.index, "combine", i(12)},
        {child_type.index, "weigh", i(312)},  // inherited fields and methods
        {child_type.index, "combine", i(12)},
    };
    for (const Case& c : cases) {
        auto result = call_on_new(vm, host, c.type, c.method);
        ASSERT_TRUE(result.ok()) << c.method << ": " << result.error().message();
        EXPECT_EQ(*result, c.expected) << c.method;
        EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << c.method;
        EXPECT_TRUE(vm.call_stack.empty());
    }

    // Through the type object only the static method answers.
    Assembler code;
    code.load_const(base_type.object).load_int(4).load_int(5);
    code.op(OpCode::CallMethod, method_arg(code, "combine", 2)).op(OpCode::Halt);
    auto result = run(vm, host, code.build(), {});
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, i(45));
    release(vm, child_type.object);
}

// A method call run out of the loop (the stepped run; the unstepped one's first call, which
// fills the cache) places its frame where the last call's return parked one: a run of such
// calls ends with one method frame, pooled with the module's, not one a call.
TEST_F(StructMethodCallsTest, method_calls_out_of_the_loop_take_the_frame_the_last_one_parked) {
    for (bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "stepped" : "in the loop");
        VM vm;
        vm.profile = stepped;
        TestHost host;
        StructDefinition definition;
        definition.name = "Weighed";
        definition.fields.emplace_back("a");
        definition.methods.insert_or_assign("weigh", code_method(weigh()));
        RegisteredType type = register_struct(vm, std::move(definition));
        auto slot = morvel::values::struct_registry_alloc(vm.structs(), type.index, {i(3)});
        ASSERT_TRUE(slot.ok());
        Assembler code;
        code.params(1).load_int(0);
        for (int k = 0; k < 12; ++k) {
            code.load_local("receiver").load_int(1).load_int(2);
            code.op(OpCode::CallMethod, method_arg(code, "weigh", 2)).op(OpCode::Add);
        }
        code.op(OpCode::Halt);
        auto result = run(vm, host, code.build(), {Value::struct_slot(*slot)});
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, i(12 * 312));
        EXPECT_EQ(vm.frame_pool.frames.size(), 2u) << "the method's frame and the module's";
        release(vm, type.object);
    }
}

TEST_F(StructMethodCallsTest, a_failing_method_reports_its_call_record_and_position_from_every_call) {
    // An instance and a static method that fail on a missing name, each called twice from one
    // site: the cached start of their frames records the same call as the general one would,
    // the method's name with the position of the CallMethod, and the error's own position.
    using Records = std::vector<std::pair<std::string, uint32_t>>;
    auto failing = [](const char* name, uint64_t params) {
        Assembler m(name);
        m.params(params);
        if (params == 1) m.local("self");
        m.load_scope("missing").op(OpCode::Return);
        m.positions({70, 71});
        return m.build();
    };
    VM vm;
    TestHost host;
    StructDefinition definition;
    definition.name = "Failing";
    definition.fields.emplace_back("a");
    definition.methods.insert_or_assign("broken", code_method(failing("broken", 1)));
    definition.static_methods.insert_or_assign("lost", code_method(failing("lost", 0)));
    RegisteredType type = register_struct(vm, std::move(definition));
    for (const char* method : {"broken", "lost"}) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(method) + ", round " + std::to_string(round));
            auto slot = morvel::values::struct_registry_alloc(vm.structs(), type.index, {i(3)});
            ASSERT_TRUE(slot.ok());
            Assembler code;
            code.params(1).load_local("receiver");
            code.op(OpCode::CallMethod, method_arg(code, method, 0)).op(OpCode::Halt);
            code.positions({40, 41, 42});
            auto result = run(vm, host, code.build(), {Value::struct_slot(*slot)});
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind(), VMErrorKind::NameError);
            ASSERT_TRUE(vm.last_error.has_value());
            EXPECT_EQ(vm.last_error->call_stack, (Records{{method, 41}}));
            EXPECT_EQ(vm.last_error->start_byte, 70u);
            EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
        }
    }
    release(vm, type.object);
}

TEST_F(StructMethodCallsTest, a_method_that_keeps_its_instance_keeps_it_alive) {
    VM vm;
    TestHost host;
    // keep(self) => self   : the instance comes back from the method with its own count.
    Assembler keep("keep");
    keep.params(1).load_local("self").op(OpCode::Return);
    StructDefinition definition;
    definition.name = "Kept";
    definition.fields.emplace_back("a");
    definition.methods.insert_or_assign("keep", code_method(keep.build()));
    RegisteredType type = register_struct(vm, std::move(definition));
    auto slot = morvel::values::struct_registry_alloc(vm.structs(), type.index, {big(2)});
    ASSERT_TRUE(slot.ok());
    Assembler code;
    code.params(1).load_local("receiver").op(OpCode::CallMethod, method_arg(code, "keep", 0)).op(OpCode::Halt);
    auto result = run(vm, host, code.build(), {Value::struct_slot(*slot)});
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::struct_slot(*slot));
    EXPECT_EQ(vm.structs().slots[*slot].load_count(), 1u);
    release(vm, *result);
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
    release(vm, type.object);
}

}  // namespace struct_method_calls_test
}  // namespace vm_test
