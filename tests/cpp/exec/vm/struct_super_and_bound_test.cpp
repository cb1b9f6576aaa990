// Struct methods reached as objects and through `super`: GetAttr makes a bound method that Call,
// CallKw and TailCall run with the instance first; `super` inside a method reaches the
// ancestors' methods on the same instance and continues above the type that defines the method
// running, also for inherited methods; and every proxy and instance is given back afterwards.
#include "struct_test_support.h"

#include "objects/types/struct_proxy_conversion.h"
#include "values/value_ops.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm_test {
namespace struct_super_and_bound_test {

using morvel::types::StructDefinition;
using morvel::vm::VM;

class StructSuperAndBoundTest : public CountedTest {
protected:
    void SetUp() override {
        CountedTest::SetUp();
        // Python callables and super proxies see instances as proxies.
        morvel::types::install_struct_word_forms();
    }
};

Value i(int64_t n) { return Value::small_int(n); }

uint32_t method_arg(Assembler& code, const std::string& method, uint32_t count) {
    return (code.name(method) << 16) | count;
}

// (self) => letter + super.<method>()
CodeRef letter_then_super(const char* letter, const char* method = "m") {
    Assembler m(method);
    m.params(1).local("self");
    m.load_const(py_text(letter)).load_scope("super");
    m.op(OpCode::CallMethod, method_arg(m, method, 0)).op(OpCode::Add).op(OpCode::Return);
    return m.build();
}

// (self) => self.tag
CodeRef tag_of_self() {
    Assembler m("m");
    m.params(1).load_local("self").op(OpCode::GetAttr, m.name("tag")).op(OpCode::Return);
    return m.build();
}

// (self) => { g = super.m; letter + g() }
CodeRef letter_then_super_read(const char* letter) {
    Assembler m("m");
    m.params(1).local("self");
    m.load_scope("super").op(OpCode::GetAttr, m.name("m")).store_local("g");
    m.load_const(py_text(letter)).load_local("g").op(OpCode::Call, 0).op(OpCode::Add).op(OpCode::Return);
    return m.build();
}

StructDefinition type_named(const char* name, std::vector<std::string> bases) {
    StructDefinition definition;
    definition.name = name;
    definition.bases = std::move(bases);
    return definition;
}

// Top(tag).m = self.tag;  A(Top).m = "A" + super.m();  B(A) adds nothing;
// C(B).m = "C" + super.m();  D(A).m reads super.m and calls it;  E(Top).m = "E" + super.nope();
// Alone (no bases).m = "L" + super.m().
void define_family(VM& vm) {
    StructDefinition top = type_named("Top", {});
    top.fields.emplace_back("tag");
    top.methods.insert_or_assign("m", code_method(tag_of_self()));
    StructDefinition a = type_named("A", {"Top"});
    a.methods.insert_or_assign("m", code_method(letter_then_super("A")));
    StructDefinition c = type_named("C", {"B"});
    c.methods.insert_or_assign("m", code_method(letter_then_super("C")));
    StructDefinition d = type_named("D", {"A"});
    d.methods.insert_or_assign("m", code_method(letter_then_super_read("D")));
    StructDefinition e = type_named("E", {"Top"});
    e.methods.insert_or_assign("m", code_method(letter_then_super("E", "nope")));
    StructDefinition alone = type_named("Alone", {});
    alone.fields.emplace_back("tag");
    alone.methods.insert_or_assign("m", code_method(letter_then_super("L")));
    for (StructDefinition* definition : {&top, &a}) release(vm, register_struct(vm, std::move(*definition)).object);
    release(vm, register_struct(vm, type_named("B", {"A"})).object);
    for (StructDefinition* definition : {&c, &d, &e, &alone}) {
        release(vm, register_struct(vm, std::move(*definition)).object);
    }
}

// An instance of the newest type of that name whose one field (tag) is `tag` (handed over; the
// text "x" when not given).
Value instance_of(VM& vm, const std::string& type, std::optional<Value> tag = std::nullopt) {
    uint32_t index = static_cast<uint32_t>(vm.structs().types.size());
    while (index > 0 && vm.structs().types[index - 1].name != type) --index;
    EXPECT_GT(index, 0u) << type;
    auto slot = morvel::values::struct_registry_alloc(vm.structs(), index - 1, {tag ? *tag : py_text("x")});
    EXPECT_TRUE(slot.ok());
    return Value::struct_slot(slot.ok() ? *slot : 0);
}

// str() of the result or the error's display text; the result is given back.
std::string outcome(VM& vm, morvel::Result<Value, VMError> result) {
    std::string text = result ? text_of(*result) : morvel::vm::vm_error_display(result.error());
    if (result) release(vm, *result);
    return text;
}

TEST_F(StructSuperAndBoundTest, super_reaches_the_ancestors_and_continues_above_the_defining_type) {
    VM vm;
    TestHost host;
    define_family(vm);
    struct Case {
        const char* type;
        std::string expected;
    };
    const Case cases[] = {
        {"Top", "x"},
        {"A", "Ax"},
        {"B", "Ax"},   // A's m inherited: its super starts above A, not at B's parent A again
        {"C", "CAx"},  // over B, which defines no m, to A, then above A to Top
        {"D", "DAx"},  // super.m read as a bound method keeps A as the type to continue above
        {"E", "super has no method 'nope'"},
        {"Alone", "NameError: name 'super' is not defined"},  // no bases: no proxy, so super is an ordinary name
    };
    for (const Case& c : cases) {
        Assembler code;
        code.params(1).load_local("receiver").op(OpCode::CallMethod, method_arg(code, "m", 0)).op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build(), {instance_of(vm, c.type)})), c.expected) << c.type;
        EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << c.type;
    }
}

TEST_F(StructSuperAndBoundTest, a_bound_method_read_from_an_instance_calls_with_the_instance_first) {
    VM vm;
    TestHost host;
    define_family(vm);
    // weigh(self, p, q) = self.tag * 100 + p * 10 + q on a type of its own.
    Assembler weigh("weigh");
    weigh.params(3).load_local("self").op(OpCode::GetAttr, weigh.name("tag")).load_int(100).op(OpCode::Mul);
    weigh.load_local("p").load_int(10).op(OpCode::Mul).op(OpCode::Add).load_local("q").op(OpCode::Add);
    weigh.op(OpCode::Return);
    StructDefinition scale = type_named("Scale", {});
    scale.fields.emplace_back("tag");
    scale.methods.insert_or_assign("weigh", code_method(weigh.build()));
    scale.methods.insert_or_assign("py", python_method("lambda self, p: self.tag * 10 + p"));
    release(vm, register_struct(vm, std::move(scale)).object);

    struct Case {
        const char* what;
        const char* type;
        const char* method;
        std::function<void(Assembler&)> call;  // the bound method is in local m
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"two arguments become three", "Scale", "weigh",
         [](Assembler& a) { a.load_local("m").load_int(1).load_int(2).op(OpCode::Call, 2); }, "312"},
        {"keywords bind after the instance", "Scale", "weigh",
         [](Assembler& a) {
             a.load_local("m").load_int(2).load_int(1).load_const(py_eval("('q',)")).op(OpCode::CallKw, 0x0101);
         },
         "321"},
        {"a Python function sees the instance's proxy", "Scale", "py",
         [](Assembler& a) { a.load_local("m").load_int(5).op(OpCode::Call, 1); }, "35"},
        {"super inside a bound method", "C", "m", [](Assembler& a) { a.load_local("m").op(OpCode::Call, 0); }, "CAx"},
        {"an inherited method read through its heir", "B", "m",
         [](Assembler& a) { a.load_local("m").op(OpCode::Call, 0); }, "Ax"},
    };
    for (const Case& c : cases) {
        Assembler code;
        code.params(1).load_local("receiver").op(OpCode::GetAttr, code.name(c.method)).store_local("m");
        // Only the bound method keeps the instance alive from here on.
        code.load_const(Value::nil()).store_local("receiver");
        c.call(code);
        code.op(OpCode::Halt);
        const bool scale = std::string(c.type) == "Scale";
        Value receiver = scale ? instance_of(vm, c.type, i(3)) : instance_of(vm, c.type);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build(), {receiver})), c.expected) << c.what;
        EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << c.what;
    }
}

TEST_F(StructSuperAndBoundTest, a_bound_method_in_tail_position_keeps_its_super) {
    VM vm;
    TestHost host;
    define_family(vm);
    // f(m) tail-calls the bound method m, reusing its frame. f is made by a run of its own, so
    // that its closure captures no instance.
    Assembler f("f");
    f.params(1).load_local("m").op(OpCode::TailCall, 0).op(OpCode::Return);
    Assembler maker;
    make_function(maker, f.build(), "f");
    maker.store_scope("f").op(OpCode::Halt);
    ASSERT_TRUE(run(vm, host, maker.build(), {}).ok());
    Assembler code;
    code.params(1).load_scope("f").load_local("receiver").op(OpCode::GetAttr, code.name("m")).op(OpCode::Call, 1);
    code.op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build(), {instance_of(vm, "C")})), "CAx");
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
    EXPECT_TRUE(vm.call_stack.empty());
}

// A method that read super ends in a tail call the general reuse takes (a default to fill): the
// reused frame gives back its super proxy, so a callee that reads super itself finds none, and
// the instance goes with the run.
TEST_F(StructSuperAndBoundTest, a_tail_call_from_a_method_that_read_super_gives_back_its_proxy) {
    struct Case {
        const char* what;
        bool callee_reads_super;
        const char* expected;
    };
    const Case cases[] = {
        {"a callee adding its default", false, "x!"},
        {"a callee reading super", true, "NameError: name 'super' is not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        define_family(vm);
        // F(Top).m = (self) => { s = super.m(); wrap(s) }
        Assembler m("m");
        m.params(1).local("self");
        m.load_scope("super").op(OpCode::CallMethod, method_arg(m, "m", 0)).store_local("s");
        m.load_scope("wrap").load_local("s").op(OpCode::TailCall, 1).op(OpCode::Return);
        StructDefinition f = type_named("F", {"Top"});
        f.methods.insert_or_assign("m", code_method(m.build()));
        release(vm, register_struct(vm, std::move(f)).object);
        // wrap(a, b = "!") = a + b, or super.m() + b
        Assembler wrap("wrap");
        wrap.local("a");
        wrap.local("b");
        wrap.params(2).defaults({py_text("!")});
        if (c.callee_reads_super) {
            wrap.load_scope("super").op(OpCode::CallMethod, method_arg(wrap, "m", 0));
        } else {
            wrap.load_local("a");
        }
        wrap.load_local("b").op(OpCode::Add).op(OpCode::Return);
        Assembler maker;
        make_function(maker, wrap.build(), "wrap");
        maker.store_scope("wrap").op(OpCode::Halt);
        ASSERT_TRUE(run(vm, host, maker.build(), {}).ok());

        Assembler code;
        code.params(1).load_local("receiver").op(OpCode::CallMethod, method_arg(code, "m", 0)).op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build(), {instance_of(vm, "F")})), c.expected);
        EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << "the proxy held the instance";
    }
}

TEST_F(StructSuperAndBoundTest, init_reaches_the_parents_init_through_super) {
    VM vm;
    TestHost host;
    // Base.init: self.a = self.a + 100;  Child(Base).init: super.init(); self.b = self.b * 2
    Assembler base_init("init");
    base_init.params(1).load_local("self").load_local("self").op(OpCode::GetAttr, base_init.name("a")).load_int(100);
    base_init.op(OpCode::Add).op(OpCode::SetAttr, base_init.name("a")).load_int(0).op(OpCode::Return);
    Assembler child_init("init");
    child_init.params(1).local("self");
    child_init.load_scope("super").op(OpCode::CallMethod, method_arg(child_init, "init", 0));
    child_init.op(OpCode::PopTop).load_local("self").load_local("self").op(OpCode::GetAttr, child_init.name("b"));
    child_init.load_int(2).op(OpCode::Mul).op(OpCode::SetAttr, child_init.name("b")).load_int(0).op(OpCode::Return);
    StructDefinition base = type_named("Base", {});
    base.fields.emplace_back("a");
    base.methods.insert_or_assign("init", code_method(base_init.build()));
    release(vm, register_struct(vm, std::move(base)).object);
    StructDefinition child = type_named("Child", {"Base"});
    child.fields.emplace_back("b");
    child.methods.insert_or_assign("init", code_method(child_init.build()));
    RegisteredType child_type = register_struct(vm, std::move(child));
    StructDefinition heir = type_named("Heir", {"Base"});  // inherits Base's init
    RegisteredType heir_type = register_struct(vm, std::move(heir));

    Assembler code;
    code.load_const(child_type.object).load_int(1).load_int(2).op(OpCode::Call, 2).op(OpCode::DupTop);
    code.op(OpCode::GetAttr, code.name("a")).op(OpCode::RotTwo).op(OpCode::GetAttr, code.name("b"));
    code.load_const(heir_type.object).load_int(5).op(OpCode::Call, 1).op(OpCode::GetAttr, code.name("a"));
    code.op(OpCode::BuildTuple, 3).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build(), {})), "(101, 4, 105)");
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

}  // namespace struct_super_and_bound_test
}  // namespace vm_test
