// CallMethod as the dispatch loop runs it: methods of Python objects through their attributes,
// the fields and static methods of struct instances and types, and the failure texts.
#include "vm_test_support.h"

#include "exec/vm/type_object_map.h"
#include "objects/types/struct_builder.h"
#include "runtime/python_values.h"
#include "values/struct_registry.h"
#include "values/value_ops.h"

#include <string>
#include <vector>

namespace vm_test {
namespace call_method_test {

using morvel::values::ObjectRef;
using morvel::vm::VM;

// Runs CallMethod in small assembled programs and compares the text of the result or of the error.
// Most cases go through call(), which builds a program around one CallMethod, passes the receiver
// and arguments in as parameters and gives back what the run left. The struct test first registers
// its type with define_box, since instances and the type object both refer to the index that
// returns. Values passed to call() are used up by it, so each call needs a fresh value or a count
// of its own.
class CallMethodTest : public CountedTest {};

uint32_t method_arg(Assembler& code, const std::string& method, uint32_t count) {
    // The operand holds the name index above bit 16 and the argument count below it: index 1 with
    // 2 arguments gives 65538. The count must stay under 65536 or it would run into the index.
    return (code.name(method) << 16) | count;
}

// str() of the result of receiver.method(args...), or the error's display text. The receiver
// and the arguments are handed over.
std::string call(VM& vm, TestHost& host, Value receiver, const std::string& method, std::vector<Value> args = {}) {
    Assembler code;
    code.params(1 + args.size());
    // The locals are not declared beforehand, so they are first named in the order in which `all`
    // lists the values: receiver, then arguments.
    code.load_local("receiver");
    // One name for each argument, so callers pass at most four.
    const char* const argument_names[] = {"a0", "a1", "a2", "a3"};
    for (size_t i = 0; i < args.size() && i < 4; ++i) code.load_local(argument_names[i]);
    code.op(OpCode::CallMethod, method_arg(code, method, static_cast<uint32_t>(args.size()))).op(OpCode::Halt);
    std::vector<Value> all{receiver};
    all.insert(all.end(), args.begin(), args.end());
    auto result = run(vm, host, code.build(), all);
    if (!result) return morvel::vm::vm_error_display(result.error());
    // The text is taken while the result is still held; release then gives up its count.
    std::string text = text_of(*result);
    release(vm, *result);
    return text;
}

TEST_F(CallMethodTest, python_methods_run_through_the_objects_own_attributes) {
    VM vm;
    TestHost host;
    struct Case {
        const char* receiver;
        const char* method;
        std::vector<const char*> args;
        const char* expected;
    };
    // The `boom` property raises while the attribute is being fetched, before there is anything to
    // call, and its own error must come through. With `index` the lookup succeeds and the call
    // itself raises.
    const Case cases[] = {
        {"'abc'", "upper", {}, "ABC"},
        {"'a,b,c'", "split", {"','"}, "['a', 'b', 'c']"},
        {"{'k': 1}", "get", {"'missing'", "5"}, "5"},
        {"'abc'", "uper", {}, "AttributeError: 'str' object has no attribute 'uper'. Did you mean 'upper'?"},
        {"type('C', (), {'boom': property(lambda self: 1 / 0)})()", "boom", {},
         "ZeroDivisionError: division by zero"},
        {"'abc'", "index", {"'z'"}, "ValueError: substring not found"},
    };
    for (const Case& c : cases) {
        std::vector<Value> args;
        for (const char* a : c.args) args.push_back(py_eval(a));
        EXPECT_EQ(call(vm, host, py_eval(c.receiver), c.method, args), c.expected) << c.receiver << "." << c.method;
    }
}

TEST_F(CallMethodTest, a_method_that_changes_its_receiver_changes_the_shared_object) {
    VM vm;
    TestHost host;
    Assembler code;
    code.load_const(py_eval("[1]")).store_local("xs");
    // append returns None, which PopTop drops; the second load of xs then shows whether the list
    // itself changed.
    code.load_local("xs").load_int(2).op(OpCode::CallMethod, method_arg(code, "append", 1)).op(OpCode::PopTop);
    code.load_local("xs").op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(text_of(*result), "[1, 2]");
    release(vm, *result);
}

TEST_F(CallMethodTest, a_bad_name_index_or_a_short_stack_fails_in_order) {
    VM vm;
    TestHost host;
    Assembler bad_name;
    // No name was added to this code, so index 7 is out of range, while the one value on the stack
    // is enough for a call without arguments.
    bad_name.load_int(1).op(OpCode::CallMethod, (7u << 16) | 0).op(OpCode::Halt);
    auto named = run(vm, host, bad_name.build());
    ASSERT_FALSE(named.ok());
    EXPECT_EQ(named.error().message(), "invalid name index 7 (names len=0)");

    Assembler short_stack;
    // Three arguments and a receiver need four values, but only one is pushed.
    short_stack.load_int(1).op(OpCode::CallMethod, method_arg(short_stack, "f", 3)).op(OpCode::Halt);
    auto underflow = run(vm, host, short_stack.build());
    ASSERT_FALSE(underflow.ok());
    EXPECT_EQ(underflow.error().kind(), VMErrorKind::StackUnderflow);
}

// Box: field f (a callable), method m; static method make.
uint32_t define_box(VM& vm) {
    morvel::types::StructDefinition definition;
    definition.name = "Box";
    // Field order matters: instances are allocated with their values in this order, f and then
    // size.
    definition.fields.emplace_back("f");
    definition.fields.emplace_back("size", Value::small_int(0));
    // Shares its name with the field f but returns a different text, so a result tells which of
    // the two was called.
    definition.methods.insert_or_assign("f", ObjectRef::adopt(py_eval("lambda self: 'method f'").index()));
    definition.methods.insert_or_assign("m", ObjectRef::adopt(py_eval("lambda self: 'method m'").index()));
    definition.static_methods.insert_or_assign("make", ObjectRef::adopt(py_eval("lambda n: n * 10").index()));
    morvel::types::TraitTable traits;
    auto index = morvel::types::define_struct_type(vm.structs(), traits, std::move(definition));
    // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(index.ok());
    return index.ok() ? *index : 0;
}

TEST_F(CallMethodTest, struct_instances_call_fields_first_then_static_methods) {
    VM vm;
    TestHost host;
    uint32_t type = define_box(vm);
    // Builds a new instance on each use, because call() takes the receiver over.
    auto make_box = [&] {
        auto slot = morvel::values::struct_registry_alloc(vm.structs(), type,
                                                          {py_eval("lambda x: x + 1"), Value::small_int(3)});
        EXPECT_TRUE(slot.ok());
        return Value::struct_slot(slot.ok() ? *slot : 0);
    };
    // The field's lambda receives only 41 and gives 41 + 1; the method would have returned 'method
    // f'.
    EXPECT_EQ(call(vm, host, make_box(), "f", {Value::small_int(41)}), "42") << "the field shadows the method f";
    EXPECT_EQ(call(vm, host, make_box(), "make", {Value::small_int(4)}), "40") << "no receiver for a static method";
    EXPECT_EQ(call(vm, host, make_box(), "sise"), "'Box' has no attribute 'sise'. Did you mean 'size'?");
    // Each box was handed to a call, the failing one included, so none may remain.
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);

    // Through the type object only static methods answer.
    PyObject* type_object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    // Ties a bare Python object to Box's type index, which is how a call on it reaches the
    // struct's static methods.
    vm.struct_type_objects.insert(type_object, type);
    auto handle = morvel::vm::value_from_python(type_object);
    ASSERT_TRUE(handle.ok());
    Value type_word = *handle;
    // The same word is the receiver of two calls and each uses up one count, so a second is taken
    // first.
    ASSERT_TRUE(morvel::values::value_clone(type_word).ok());
    EXPECT_EQ(call(vm, host, *handle, "make", {Value::small_int(2)}), "20");
    // Box has both a field and a method f, yet neither is reachable without an instance.
    EXPECT_EQ(call(vm, host, type_word, "f"), "'Box' has no attribute 'f'");
    // Gives back the reference from PyObject_CallNoArgs, held until both calls are done.
    Py_DECREF(type_object);
}

}  // namespace call_method_test
}  // namespace vm_test
