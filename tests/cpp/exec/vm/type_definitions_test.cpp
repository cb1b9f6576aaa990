// The type-definition instructions run on hand-built code in the descriptor layouts the
// compilers emit: MakeStruct (defaults from the stack, methods as functions closed over a
// snapshot of the frame, bases in C3 order with inherited fields and methods, traits, abstract
// methods), MakeTrait, MakeEnum and MakeUnion, every refusal with its text, and no instance or
// count left behind.
#include "struct_test_support.h"

#include "bytecode/python/nested_code_constant.h"
#include "exec/vm/super_proxy_support.h"
#include "host/vm_function.h"
#include "objects/types/struct_proxy_conversion.h"
#include "runtime/python_values.h"
#include "values/value_ops.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm_test {
namespace type_definitions_test {

using morvel::vm::VM;

// Assembles modules whose constants describe types, runs them on a fresh VM and host, and checks
// both the text of the result and what the registries hold afterwards. A Python lambda builds the
// description, descriptor() turns it into a constant word, and the instruction under test reads it
// from the code. The small method bodies return their own name or a fixed text, so the result
// shows which one ran. outcome() must come before expect_no_instances(), because it gives back the
// result, which may itself be an instance.
class TypeDefinitionsTest : public CountedTest {
protected:
    void SetUp() override {
        CountedTest::SetUp();
        morvel::hosts::install_vm_function_forms();
        morvel::types::install_struct_word_forms();
    }
};

// A descriptor made by a Python lambda from the code objects, as a constant word.
Value descriptor(const char* lambda, std::vector<CodeRef> codes = {}) {
    // The lambda takes one parameter for each code object, in the order of codes; with no codes it
    // is called with an empty argument tuple.
    Value function = py_eval(lambda);
    auto callable = morvel::vm::value_to_python(function);
    EXPECT_TRUE(callable.ok());
    morvel::py::Ref args = morvel::py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(codes.size())));
    for (size_t i = 0; i < codes.size(); ++i) {
        auto word = morvel::compiler::nested_code_constant(codes[i]);
        EXPECT_TRUE(word.ok());
        auto object = morvel::vm::value_to_python(*word);
        // The Python object now stands for the code by itself, so the count held by the constant
        // word is given up here.
        EXPECT_TRUE(morvel::values::value_drop(*word).ok());
        // PyTuple_SET_ITEM takes over the reference, so the owner must release it; otherwise the
        // code object would be given back twice.
        PyTuple_SET_ITEM(args.get(), static_cast<Py_ssize_t>(i), object->release());
    }
    PyObject* made = PyObject_Call(callable->get(), args.get(), nullptr);
    // This drop comes before the test for failure, so that the early return below leaves no count
    // on the lambda either.
    EXPECT_TRUE(morvel::values::value_drop(function).ok());
    // PyErr_Print also clears the pending Python error, which would otherwise surface in a later
    // call; the nil lets the test go on to its own report.
    if (made == nullptr) {
        PyErr_Print();
        ADD_FAILURE() << lambda;
        return Value::nil();
    }
    auto word = morvel::vm::value_from_python(made);
    // PyObject_Call returned a new reference, which ends here once the word has been made.
    Py_DECREF(made);
    return *word;
}

// (self, ...) => text
CodeRef returns_text(const char* name, const char* text, uint64_t params = 1) {
    Assembler m(name);
    m.params(params).local("self");
    // Parameters need slots of their own after self, so params = 3 declares self, p1 and p2, while
    // the default of 1 skips the loop.
    for (uint64_t i = 1; i < params; ++i) m.local("p" + std::to_string(i));
    m.load_const(py_text(text)).op(OpCode::Return);
    return m.build();
}

// (self, other) => (name, other)
CodeRef names_itself(const char* name) {
    Assembler m(name);
    m.params(2).local("self");
    m.local("other");
    // Returning the other operand beside the name lets a test see both which method was chosen and
    // what was passed to it.
    m.load_const(py_text(name)).load_local("other").op(OpCode::BuildTuple, 2).op(OpCode::Return);
    return m.build();
}

// (self) => name
CodeRef names_itself_alone(const char* name) {
    Assembler m(name);
    // With self as its one local this body suits a unary operator, and it also serves as a binary
    // method that has no slot for its second operand.
    m.params(1).local("self");
    m.load_const(py_text(name)).op(OpCode::Return);
    return m.build();
}

uint32_t method_arg(Assembler& code, const std::string& method, uint32_t count) {
    // The name index goes into the upper 16 bits and the argument count into the lower 16, so name
    // 2 with one argument is 2 * 65536 + 1 = 131073. The count leaves out the receiver: get(self)
    // is called with 0. A count of 65536 or more would spill into the name.
    return (code.name(method) << 16) | count;
}

// The display text of a failure, or str() of the result; the result is given back and the
// registry must then hold no instance.
std::string outcome(VM& vm, morvel::Result<Value, VMError> result) {
    if (!result) return morvel::vm::vm_error_display(result.error());
    std::string text = text_of(*result);
    // An instance is described from its registry record, for example "Point(5, 7)", which has to
    // happen while the result still keeps it alive.
    if (result->is_struct()) text = type_name_of(vm, *result) + "(" + field_texts(vm, *result) + ")";
    release(vm, *result);
    return text;
}

// Call this after the result has been released, since an instance that is still held as the result
// counts as live.
void expect_no_instances(VM& vm) { EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u); }

TEST_F(TypeDefinitionsTest, MakeStructTakesItsDefaultsFromTheStackAndBindsTheType) {
    VM vm;
    TestHost host;
    Assembler code;
    // Defaults are pushed before the MakeStruct that consumes them; this 7 becomes the default of
    // y.
    code.load_int(7);
    // The tuple holds the name, a (field, has a default) pair for each field, and the number of
    // defaults waiting on the stack. Here one flag and one default agree, so the call with 5 fills
    // x and leaves y at 7.
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda: ('Point', (('x', False), ('y', True)), 1)")));
    // Point(5)
    code.load_scope("Point").load_int(5).op(OpCode::Call, 1).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "Point(5, 7)");
    EXPECT_EQ(vm.halt_stack_depth, 0u) << "the default left the stack and nothing was pushed";
    // The definition binds the type by storing its name through the host, and nothing else in this
    // module stores a global.
    EXPECT_EQ(host.stores, std::vector<std::string>{"Point"});
    ASSERT_EQ(vm.structs().types.size(), 1u);
    EXPECT_EQ(vm.structs().types[0].field_names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(vm.struct_type_objects.size(), 1u);
    expect_no_instances(vm);
}

TEST_F(TypeDefinitionsTest, MethodsCloseOverASnapshotOfTheDefiningFrame) {
    VM vm;
    TestHost host;
    // k = 5; struct Box { fn get(self) => k; static fn make() => "made" }; k = 6; Box().get()
    Assembler get("get");
    get.params(1).local("self");
    // The method finds k by name, although k is a local of the module frame, so the value must
    // come from what the function was closed over.
    get.load_scope("k").op(OpCode::Return);
    Assembler make("make");
    make.load_const(py_text("made")).op(OpCode::Return);

    Assembler code;
    code.load_int(5).store_local("k");
    // Here the fourth item is the list of methods. A third member of True in a method's entry
    // makes it static, which is why make is declared without self.
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda g, m: ('Box', (), 0, [('get', g), ('make', m, True)])",
                                                         {get.build(), make.build()})));
    // Rebinding k after the definition separates a snapshot from a live view: get must still
    // answer 5, where a lookup in the running frame would give 6.
    code.load_int(6).store_local("k");
    code.load_scope("Box").op(OpCode::Call, 0).op(OpCode::CallMethod, method_arg(code, "get", 0));
    // A static method is called on the type itself, and no instance is made for it.
    code.load_scope("Box").op(OpCode::CallMethod, method_arg(code, "make", 0));
    code.op(OpCode::BuildTuple, 2).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "(5, 'made')");
    const auto& type = vm.structs().types[0];
    EXPECT_TRUE(type.methods.contains("get"));
    EXPECT_FALSE(type.methods.contains("make"));
    EXPECT_TRUE(type.static_methods.contains("make"));
    expect_no_instances(vm);
}

TEST_F(TypeDefinitionsTest, BasesGiveInheritedFieldsFirstAndMethodsInResolutionOrder) {
    VM vm;
    TestHost host;
    // Top(t) { m => "T", n => "Tn" }; Left(Top); Right(Top) { m => "R" }; Bottom(Left, Right) { b }
    Assembler code;
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda m, n: ('Top', (('t', False),), 0, [('m', m), ('n', n)])",
                                                         {returns_text("m", "T"), returns_text("n", "Tn")})));
    // A string in fourth place names a single base. The longer form used for Right and Bottom has
    // a tuple of traits in fourth place, then a tuple of bases, then the methods.
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda: ('Left', (), 0, 'Top')")));
    code.op(OpCode::MakeStruct,
            code.constant(descriptor("lambda m: ('Right', (), 0, (), ('Top',), [('m', m)])", {returns_text("m", "R")})));
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda: ('Bottom', (('b', False),), 0, (), ('Left', 'Right'))")));
    // Inherited fields come first, so the arguments 1 and 2 go to Top's t and then to Bottom's own
    // b.
    code.load_scope("Bottom").load_int(1).load_int(2).op(OpCode::Call, 2).store_local("x");
    code.load_local("x").op(OpCode::CallMethod, method_arg(code, "m", 0));
    code.load_local("x").op(OpCode::CallMethod, method_arg(code, "n", 0));
    code.load_local("x").op(OpCode::GetAttr, code.name("t"));
    code.op(OpCode::BuildTuple, 3).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "('R', 'Tn', 1)");

    const auto& types = vm.structs().types;
    ASSERT_EQ(types.size(), 4u);
    const auto& bottom = types[3];
    // The merge takes Left first. Top is next in Left's order but still has to follow Right, so
    // Right is taken before it and Top comes last.
    EXPECT_EQ(bottom.mro, (std::vector<std::string>{"Bottom", "Left", "Right", "Top"}));
    EXPECT_EQ(bottom.field_names, (std::vector<std::string>{"t", "b"}));
    // Left holds an m as well, inherited from Top, and stands before Right. Comparing handles
    // shows that Bottom got the very function object of Right, as the resolution order asks, and
    // not the copy of the entry in Left.
    EXPECT_EQ(bottom.methods.find("m")->handle(), types[2].methods.find("m")->handle()) << "Right's m, not Top's";
    // `super` from Bottom follows the same order.
    auto above = morvel::vm::collect_super_methods(types, bottom, std::nullopt);
    // The pointer is asserted before the lines below dereference it. With no defining type given,
    // the search starts after Bottom itself.
    ASSERT_NE(above.methods.find("m"), nullptr);
    EXPECT_EQ(above.methods.find("m")->handle(), types[2].methods.find("m")->handle());
    // The sources name the type that defines a method, so n is credited to Top although Left and
    // Right carry it too.
    EXPECT_EQ(*above.sources.find("m"), "Right");
    EXPECT_EQ(*above.sources.find("n"), "Top");
    expect_no_instances(vm);
}

TEST_F(TypeDefinitionsTest, TraitsGiveFieldsBeforeTheStructsAndMethodsTheStructLacks) {
    VM vm;
    TestHost host;
    // trait Named { tag = 1; m => "trait m"; k => "trait k" }; struct S : Named { s; m => "own m" }
    Assembler code;
    // This is the default for the trait's tag field, taken from the stack by MakeTrait in the same
    // way as a struct's defaults.
    code.load_int(1);
    code.op(OpCode::MakeTrait,
            code.constant(descriptor("lambda m, k: ('Named', (), (('tag', True),), 1, [('m', m), ('k', k)])",
                                     {returns_text("m", "trait m"), returns_text("k", "trait k")})));
    // For a struct with traits the fourth item is the tuple of trait names, the fifth gives the
    // bases (None here) and the sixth the methods.
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda m: ('S', (('s', False),), 0, ('Named',), None, [('m', m)])",
                                                         {returns_text("m", "own m")})));
    // The trait's field comes before the struct's own, so 2 goes to tag, replacing its default of
    // 1, and 9 goes to s.
    code.load_scope("S").load_int(2).load_int(9).op(OpCode::Call, 2).store_local("x");
    code.load_local("x").op(OpCode::CallMethod, method_arg(code, "m", 0));
    code.load_local("x").op(OpCode::CallMethod, method_arg(code, "k", 0));
    code.load_local("x").op(OpCode::GetAttr, code.name("tag"));
    code.load_local("x").op(OpCode::GetAttr, code.name("s"));
    code.op(OpCode::BuildTuple, 4).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "('own m', 'trait k', 2, 9)");
    EXPECT_EQ(vm.structs().types[0].field_names, (std::vector<std::string>{"tag", "s"}));
    // The trait takes part in the resolution order after the struct, which agrees with S keeping
    // its own m and getting k from Named.
    EXPECT_EQ(vm.structs().types[0].mro, (std::vector<std::string>{"S", "Named"}));
    EXPECT_EQ(std::count(host.stores.begin(), host.stores.end(), "Named"), 0) << "a trait binds no name";
    EXPECT_FALSE(host.find("Named").has_value());
    expect_no_instances(vm);
}

TEST_F(TypeDefinitionsTest, AStructDeclaringAnAbstractMethodIsRegisteredButCannotBeMade) {
    VM vm;
    TestHost host;
    Assembler code;
    // None in place of a body declares the method abstract. The names are given as b, a and
    // reported as 'a', 'b', so the message sorts them.
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda: ('Shape', (), 0, [('b', None), ('a', None)])")));
    code.load_scope("Shape").op(OpCode::Call, 0).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())),
              "cannot instantiate abstract struct 'Shape' (unimplemented: 'a', 'b')");
    // The refusal belongs to the call and not to the definition, so the type stays in the
    // registry.
    EXPECT_EQ(vm.structs().types.size(), 1u);
}

struct Refusal {
    const char* name;
    std::vector<const char*> traits;       // MakeTrait descriptors, run first
    std::vector<const char*> structs;      // MakeStruct descriptors; the last one fails
    uint32_t defaults_on_stack;            // ints pushed before the last MakeStruct
    const char* expected;
};

TEST_F(TypeDefinitionsTest, MakeStructAndMakeTraitRefuseWithTheirTexts) {
    // Some refusals need several definitions to arise. For X the bases (A, B) put A before B,
    // while B extends A and so puts B before A, and no order satisfies both. In the trait cycle
    // both MakeTrait instructions succeed, even though A names B before B exists; the cycle is
    // noticed when S asks for A. In the two default cases the counts differ in opposite ways: 2
    // announced with 1 on the stack, and 2 fields flagged with 1 announced.
    const Refusal cases[] = {
        {"not a tuple", {}, {"lambda: 'Point'"}, 0,
         "MakeStruct: bad constant: 'str' object is not an instance of 'tuple'"},
        {"name not a str", {}, {"lambda: (1, (), 0)"}, 0, "'int' object is not an instance of 'str'"},
        {"fields not a tuple", {}, {"lambda: ('P', [('x', False)], 0)"}, 0,
         "'list' object is not an instance of 'tuple'"},
        {"field spec not a tuple", {}, {"lambda: ('P', (None,), 0)"}, 0,
         "'None' is not an instance of 'tuple'"},
        {"method body not code", {}, {"lambda: ('P', (), 0, [('m', 5, False)])"}, 0,
         "Expected CodeObject: 'int' object is not an instance of 'CodeObject'"},
        {"too few defaults", {}, {"lambda: ('P', (('x', True), ('y', True)), 2)"}, 1,
         "MakeStruct: 2 defaults expected, 1 on the stack"},
        {"more flagged fields than defaults", {}, {"lambda: ('P', (('x', True), ('y', True)), 1)"}, 1,
         "MakeStruct: 2 fields have a default but 1 defaults were given"},
        {"unknown base", {}, {"lambda: ('P', (), 0, 'Nope')"}, 0, "Unknown base struct 'Nope'"},
        {"inconsistent order", {}, {"lambda: ('A', (), 0)", "lambda: ('B', (), 0, 'A')", "lambda: ('X', (), 0, (), ('A', 'B'))"},
         0, "Cannot create a consistent MRO for 'X': C3 linearization failed"},
        {"redefined field", {}, {"lambda: ('A', (('a', False),), 0)", "lambda: ('B', (('a', False),), 0, 'A')"}, 0,
         "Struct 'B' redefines inherited field 'a'"},
        {"trait not found", {}, {"lambda: ('S', (), 0, ('T',), None)"}, 0, "Trait 'T' not found"},
        {"trait cycle", {"lambda: ('A', ('B',), (), 0)", "lambda: ('B', ('A',), (), 0)"},
         {"lambda: ('S', (), 0, ('A',), None)"}, 0, "Cycle detected in trait hierarchy involving 'A'"},
        {"trait conflict", {"lambda m: ('A', (), (), 0, [('m', m)])", "lambda m: ('B', (), (), 0, [('m', m)])"},
         {"lambda: ('S', (), 0, ('A', 'B'), None)"}, 0,
         "Method 'm' has conflicting definitions from traits 'A' and 'B'"},
        {"static trait conflict", {"lambda m: ('A', (), (), 0, [('m', m, True)])", "lambda m: ('B', (), (), 0, [('m', m, True)])"},
         {"lambda: ('S', (), 0, ('A', 'B'), None)"}, 0,
         "Static method 'm' has conflicting definitions from traits 'A' and 'B'"},
        {"abstract method left open", {"lambda: ('T', (), (), 0, [('area', None)])"},
         {"lambda: ('Sq', (), 0, ('T',), None)"}, 0, "struct 'Sq' must implement abstract method(s): 'area'"},
        {"trait not a tuple", {"lambda: ['T']"}, {}, 0,
         "MakeTrait: bad constant: 'list' object is not an instance of 'tuple'"},
        {"trait extends not iterable", {"lambda: ('T', 5, (), 0)"}, {}, 0, "TypeError: 'int' object is not iterable"},
    };
    for (const Refusal& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        for (const char* trait : c.traits) {
            std::vector<CodeRef> bodies;
            // Lambdas that take m need exactly one code object; handing one to a lambda without
            // parameters would fail in Python before the instruction ran.
            if (std::string_view(trait).starts_with("lambda m")) bodies.push_back(returns_text("m", "m"));
            code.op(OpCode::MakeTrait, code.constant(descriptor(trait, std::move(bodies))));
        }
        for (size_t i = 0; i < c.structs.size(); ++i) {
            // The ints go directly below the last MakeStruct, so that the definitions before it do
            // not run with them as their defaults.
            if (i + 1 == c.structs.size())
                for (uint32_t d = 0; d < c.defaults_on_stack; ++d) code.load_int(d);
            code.op(OpCode::MakeStruct, code.constant(descriptor(c.structs[i])));
        }
        // If nothing refuses, the run ends with nil and the text "None", which matches none of the
        // expected messages.
        code.load_const(Value::nil()).op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build())), c.expected) << c.name;
        // Every struct before the last one is registered and the failing one adds nothing. The
        // test for an empty list is needed because the size is unsigned, and 0 - 1 would wrap to a
        // huge number.
        EXPECT_EQ(vm.structs().types.size(), c.structs.empty() ? 0 : c.structs.size() - 1) << c.name << ": nothing registered";
    }
}

TEST_F(TypeDefinitionsTest, ARedefinedTraitServesOnlyLaterStructs) {
    VM vm;
    TestHost host;
    Assembler code;
    code.op(OpCode::MakeTrait, code.constant(descriptor("lambda m: ('T', (), (), 0, [('m', m)])", {returns_text("m", "one")})));
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda: ('A', (), 0, ('T',), None)")));
    // The second definition takes the name T while A already exists. A keeps the method it
    // received when it was defined, and B, defined afterwards, receives the new one.
    code.op(OpCode::MakeTrait, code.constant(descriptor("lambda m: ('T', (), (), 0, [('m', m)])", {returns_text("m", "two")})));
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda: ('B', (), 0, ('T',), None)")));
    code.load_scope("A").op(OpCode::Call, 0).op(OpCode::CallMethod, method_arg(code, "m", 0));
    code.load_scope("B").op(OpCode::Call, 0).op(OpCode::CallMethod, method_arg(code, "m", 0));
    code.op(OpCode::BuildTuple, 2).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "('one', 'two')");
    // Traits are kept by name, so the second T replaced the first; struct and enum types are
    // appended instead.
    EXPECT_EQ(vm.traits().size(), 1u);
    expect_no_instances(vm);
}

TEST_F(TypeDefinitionsTest, MakeEnumRegistersVariantSymbolsAndARedefinitionTakesOver) {
    VM vm;
    TestHost host;
    Assembler code;
    code.op(OpCode::MakeEnum, code.constant(descriptor("lambda: ('Color', ('Red', 'Green'))")));
    // The symbol is saved before the redefinition, so that the old and the new Green can be
    // compared afterwards.
    code.load_scope("Color").op(OpCode::GetAttr, code.name("Green")).store_local("old");
    code.op(OpCode::MakeEnum, code.constant(descriptor("lambda: ('Color', ('Blue', 'Green'))")));
    code.load_scope("Color").op(OpCode::GetAttr, code.name("Green")).load_local("old").op(OpCode::Eq);
    code.op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "True") << "the symbol of Color.Green is the same text";
    // The first Color keeps its record at index 0, and the name now leads to the second at index
    // 1.
    ASSERT_EQ(vm.enums.types.size(), 2u);
    EXPECT_EQ(vm.enums.by_name.at("Color"), 1u);
    auto green = vm.symbols.find("Color.Green");
    ASSERT_TRUE(green.has_value());
    // Green is the second variant in both definitions, so its position of 1 would be the same
    // either way; the enum index is what shows that the symbol now belongs to the new type.
    EXPECT_EQ(vm.enums.by_symbol.at(*green).enum_index, 1u);
    EXPECT_EQ(vm.enums.by_symbol.at(*green).position, 1u);
    EXPECT_EQ(vm.enum_type_objects.size(), 2u);
}

TEST_F(TypeDefinitionsTest, MakeUnionBindsItsVariantsAndPushesNil) {
    VM vm;
    TestHost host;
    Assembler code;
    // The tuple holds the name, the type parameters, and a (variant, field names) pair for each
    // variant.
    code.op(OpCode::MakeUnion, code.constant(descriptor("lambda: ('Shape', ('T',), (('Circle', ('r',)), ('Empty', ())))")));
    code.load_scope("Shape").op(OpCode::GetAttr, code.name("Circle")).load_int(2).op(OpCode::Call, 1);
    // Empty has no fields, so the attribute is already the value and no Call follows, unlike
    // Circle, which is called with its r.
    code.load_scope("Shape").op(OpCode::GetAttr, code.name("Empty"));
    // Two values are pushed after the definition, yet three are collected: the first is the nil
    // that MakeUnion left on the stack.
    code.op(OpCode::BuildTuple, 3).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "(None, Shape.Circle(r=2), Shape.Empty)");
}

TEST_F(TypeDefinitionsTest, MakeEnumAndMakeUnionRefuseWithTheirTexts) {
    struct Case {
        OpCode op;
        const char* descriptor;
        const char* expected;
    };
    // The cases go inwards from the constant itself to its items, then to single variants and
    // their fields. The last one is well formed as a tuple and fails because C occurs twice.
    const Case cases[] = {
        {OpCode::MakeEnum, "lambda: 'Color'", "MakeEnum: bad constant: 'str' object is not an instance of 'tuple'"},
        {OpCode::MakeEnum, "lambda: ('Color', ['Red'])", "'list' object is not an instance of 'tuple'"},
        {OpCode::MakeEnum, "lambda: ('Color', ('Red', 1))", "'int' object is not an instance of 'str'"},
        {OpCode::MakeUnion, "lambda: None", "MakeUnion: bad constant: 'None' is not an instance of 'tuple'"},
        {OpCode::MakeUnion, "lambda: ('S', ())", "MakeUnion: expected (name, type_params, variants) tuple"},
        {OpCode::MakeUnion, "lambda: ('S', (), ('C',))",
         "MakeUnion: bad variant: 'str' object is not an instance of 'tuple'"},
        {OpCode::MakeUnion, "lambda: ('S', (), (('C',),))", "MakeUnion: variant tuple too small"},
        {OpCode::MakeUnion, "lambda: ('S', (), (('C', ['r']),))",
         "MakeUnion: bad fields: 'list' object is not an instance of 'tuple'"},
        {OpCode::MakeUnion, "lambda: ('S', (), (('C', ('r',)), ('C', ())))",
         "ValueError: union 'S': duplicate variant 'C'"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.op(c.op, code.constant(descriptor(c.descriptor))).op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build())), c.expected) << c.descriptor;
        // A definition that fails must do so before its name is stored, so the host has seen no
        // store at all.
        EXPECT_TRUE(host.stores.empty()) << c.descriptor << ": nothing bound";
    }
}

// struct V with every method below; each binary one returns (its name, the other operand).
Value operator_struct_descriptor() {
    // zip pairs names with bodies by position and stops at the shorter list without an error, so a
    // new operator must be added to both lists at the same place. V has op_gt and op_le but no
    // op_lt or op_ge, and op_neg but no op_pos; the tests below depend on these gaps.
    return descriptor(
        "lambda *m: ('V', (), 0, [(n, c) for n, c in zip(('op_add', 'op_mul', 'op_sub', 'op_gt', 'op_le', 'op_eq', "
        "'op_in', 'op_band', 'op_neg'), m)])",
        {names_itself("op_add"), names_itself("op_mul"), names_itself("op_sub"), names_itself("op_gt"),
         names_itself("op_le"), names_itself("op_eq"), names_itself("op_in"), names_itself("op_band"),
         names_itself_alone("op_neg")});
}

TEST_F(TypeDefinitionsTest, OperatorMethodsAnswerFromEitherSideOnlyWhereThatIsSound) {
    struct Case {
        const char* name;
        bool struct_left;  // the struct is the left operand, 1 the other
        OpCode op;
        const char* expected;
    };
    // With the struct on the right, Add, Mul and BAnd use the same method with the operands
    // exchanged. Sub must not, because op_sub would work out s - 1 for 1 - s. Comparisons are
    // mirrored: 1 < s is asked as s > 1 and answers from op_gt, and 1 >= s is asked as s <= 1 and
    // answers from op_le. For In the struct is the container, so its place on the right is the
    // normal one.
    const Case cases[] = {
        {"s + 1", true, OpCode::Add, "('op_add', 1)"},
        {"1 + s", false, OpCode::Add, "('op_add', 1)"},
        {"1 * s", false, OpCode::Mul, "('op_mul', 1)"},
        {"1 & s", false, OpCode::BAnd, "('op_band', 1)"},
        {"s - 1", true, OpCode::Sub, "('op_sub', 1)"},
        {"1 - s", false, OpCode::Sub, "TypeError: unsupported operand type(s) for -: 'int' and 'V'"},
        {"s > 1", true, OpCode::Gt, "('op_gt', 1)"},
        {"1 < s", false, OpCode::Lt, "('op_gt', 1)"},
        {"1 >= s", false, OpCode::Ge, "('op_le', 1)"},
        {"s == 1", true, OpCode::Eq, "('op_eq', 1)"},
        {"1 == s", false, OpCode::Eq, "('op_eq', 1)"},
        {"1 in s", false, OpCode::In, "('op_in', 1)"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.op(OpCode::MakeStruct, code.constant(operator_struct_descriptor()));
        code.load_scope("V").op(OpCode::Call, 0).store_local("s");
        // The left operand is pushed first, so the order of these two loads decides which side the
        // struct is on.
        if (c.struct_left) code.load_local("s").load_int(1);
        else code.load_int(1).load_local("s");
        code.op(c.op).op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build())), c.expected) << c.name;
        expect_no_instances(vm);
    }
}

TEST_F(TypeDefinitionsTest, UnaryOperatorMethodsGetTheOperandAloneAndMissingOnesKeepTheirErrors) {
    // V defines op_neg, which gets the instance as self and nothing else. It has no op_pos, so Pos
    // has to end in the usual TypeError and still give the instance back.
    const std::pair<OpCode, const char*> cases[] = {
        {OpCode::Neg, "op_neg"},
        {OpCode::Pos, "TypeError: bad operand type for unary +: struct"},
    };
    for (const auto& [op, expected] : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.op(OpCode::MakeStruct, code.constant(operator_struct_descriptor()));
        code.load_scope("V").op(OpCode::Call, 0).op(op).op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build())), expected);
        expect_no_instances(vm);
    }
}

TEST_F(TypeDefinitionsTest, AnOperandWithoutALocalSlotInTheMethodIsGivenBack) {
    VM vm;
    TestHost host;
    Assembler code;
    // op_add(self) has one local: the big integer on the right has nowhere to go.
    code.op(OpCode::MakeStruct, code.constant(descriptor("lambda m: ('W', (), 0, [('op_add', m)])",
                                                         {names_itself_alone("alone")})));
    // The method is still called and returns its text, so the result would look right even if the
    // operand were kept; the fixture's count of big integers is what would notice it.
    code.load_scope("W").op(OpCode::Call, 0).load_const(big(5)).op(OpCode::Add).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "alone");
    expect_no_instances(vm);
}

// Enum, union-variant and struct patterns over values of types the instructions defined, in the
// compilers' layout: the subject stays below each test (DupTop, MatchPatternVM, JumpIfNone),
// BindMatch drops it once a case matches, and MatchFail ends a match that no case fits.
TEST_F(TypeDefinitionsTest, PatternsMatchValuesOfDefinedTypes) {
    using P = morvel::compiler::CompiledPattern;
    struct Case {
        const char* subject;
        std::function<void(Assembler&)> push_subject;
        const char* expected;
    };
    // The subjects reach the three patterns and the way out in turn. Point(7), for example, fails
    // the enum test and the Shape test, then matches the third pattern, which binds x, so the
    // result is 7. Color.Green belongs to the right enum but is the wrong variant, and neither of
    // the other patterns takes it.
    const Case cases[] = {
        {"Color.Red", [](Assembler& a) { a.load_scope("Color").op(OpCode::GetAttr, a.name("Red")); }, "red"},
        {"Shape.Circle(3)",
         [](Assembler& a) {
             a.load_scope("Shape").op(OpCode::GetAttr, a.name("Circle")).load_int(3).op(OpCode::Call, 1);
         },
         "3"},
        {"Point(7)", [](Assembler& a) { a.load_scope("Point").load_int(7).op(OpCode::Call, 1); }, "7"},
        {"Color.Green", [](Assembler& a) { a.load_scope("Color").op(OpCode::GetAttr, a.name("Green")); },
         "No matching pattern"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.op(OpCode::MakeEnum, code.constant(descriptor("lambda: ('Color', ('Red', 'Green'))")));
        code.op(OpCode::MakeUnion, code.constant(descriptor("lambda: ('Shape', (), (('Circle', ('r',)), ('Empty', ())))")));
        // MakeUnion leaves a nil on the stack, which is dropped so that the subject is the sole
        // word there; MakeEnum and MakeStruct push nothing.
        code.op(OpCode::PopTop);
        code.op(OpCode::MakeStruct, code.constant(descriptor("lambda: ('Point', (('x', False),), 0)")));
        // The two struct patterns share this slot, which works because one match binds through a
        // single pattern.
        const uint32_t bound = code.local("bound");
        const uint32_t patterns[] = {
            code.pattern(P::enum_of("Color", "Red")),
            code.pattern(P::struct_of("Shape", std::string("Circle"), {{"r", bound}})),
            code.pattern(P::struct_of("Point", std::nullopt, {{"x", bound}})),
        };
        // The entries run parallel to patterns; a null entry means that the case answers with the
        // bound field instead of a fixed text.
        const char* bodies[] = {"red", nullptr, nullptr};
        c.push_subject(code);
        std::vector<uint32_t> to_end;
        for (size_t i = 0; i < 3; ++i) {
            code.op(OpCode::DupTop).op(OpCode::MatchPatternVM, patterns[i]);
            // When the test gives None the jump leads to the next pattern with the original
            // subject still on the stack, ready for another DupTop.
            const uint32_t next = code.jump(OpCode::JumpIfNone);
            // The match leaves its bindings pending, so BindMatch must run before the load of
            // bound below can see the field's value.
            code.op(OpCode::BindMatch);
            if (bodies[i] != nullptr) code.load_const(py_text(bodies[i]));
            else code.load_local("bound");
            // A matched case has to leave past the remaining tests and the MatchFail. That place
            // is not known yet, so the jumps are collected and patched after the loop.
            to_end.push_back(code.jump(OpCode::Jump));
            code.patch(next, code.here());
        }
        code.op(OpCode::MatchFail, code.constant(py_text("No matching pattern")));
        // By now the next instruction is the Halt, so each matched case arrives there with its
        // answer on top of the stack.
        for (uint32_t at : to_end) code.patch(at, code.here());
        code.op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build())), c.expected) << c.subject;
        expect_no_instances(vm);
    }
}

}  // namespace type_definitions_test
}  // namespace vm_test
