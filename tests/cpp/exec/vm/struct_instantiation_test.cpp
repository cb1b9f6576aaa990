// Calling a struct type from Call, CallKw and TailCall: fields from positional and keyword
// arguments and from defaults, the refusal texts (checked before any instance exists), abstract
// types, and the `init` method that runs on the new instance in its own frame while the instance
// stays the call's result.
#include "struct_test_support.h"

#include "runtime/python_values.h"
#include "values/value_ops.h"

#include <string>
#include <utility>
#include <vector>

namespace vm_test {
namespace struct_instantiation_test {

using morvel::types::StructDefinition;
using morvel::values::FieldSpec;
using morvel::vm::VM;

// Struct types are registered with the VM, called through assembled code, and judged mostly by the
// text that outcome makes of the result. call_type and call_type_kw build the calling code, and
// outcome then releases the instance and checks that the registry holds no other. A call uses up
// one count of the type word, so a test that calls a type repeatedly passes again(type) and
// releases its own count at the end. Tests that bind the type to the host, or load it as a
// constant directly, hand that count over and release nothing.
class StructInstantiationTest : public CountedTest {};

// Another count of a word the test keeps using.
Value again(Value word) {
    // The count is added to the same word, not to a copy of the object, so the call can consume
    // one count while the test still owns the other.
    EXPECT_TRUE(morvel::values::value_clone(word).ok());
    return word;
}

// "Type(field, ...)" for an instance result, the error's display text otherwise; the result is
// given back and the registry must then hold no instance.
std::string outcome(VM& vm, morvel::Result<Value, VMError> result) {
    // A failed call has no instance to release, and this path returns before the registry check
    // below. A test that wants the count checked after a failure must do it itself.
    if (!result) return morvel::vm::vm_error_display(result.error());
    // The text has to be built before release, which may free the instance and its fields.
    std::string text = type_name_of(vm, *result) + "(" + field_texts(vm, *result) + ")";
    if (!result->is_struct()) text = "not an instance: " + text_of(*result);
    release(vm, *result);
    // Zero holds only if the result was the last owner, so a test must not keep another instance
    // alive in this VM while it calls outcome.
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << text;
    return text;
}

// type(args...) through Call; the type word and the arguments are handed over.
morvel::Result<Value, VMError> call_type(VM& vm, TestHost& host, Value type, std::vector<Value> args,
                                         OpCode op = OpCode::Call) {
    Assembler code;
    // The type goes below its arguments, and the operation's argument says how many words lie
    // above it: for T(1, 2) the stack is T, 1, 2 and the argument is 2.
    code.load_const(type);
    for (Value arg : args) code.load_const(arg);
    code.op(op, static_cast<uint32_t>(args.size())).op(OpCode::Halt);
    return run(vm, host, code.build(), {});
}

struct Keyword {
    const char* name;
    Value value;  // owned
};

// type(positional..., name=value...) through CallKw.
morvel::Result<Value, VMError> call_type_kw(VM& vm, TestHost& host, Value type, std::vector<Value> positional,
                                            std::vector<Keyword> keywords) {
    Assembler code;
    code.load_const(type);
    for (Value arg : positional) code.load_const(arg);
    // The names are written as the source of a Python tuple and evaluated: y and x give
    // ('y','x',). The comma after each name keeps a single name a tuple, and no names give (), the
    // empty tuple.
    std::string names = "(";
    for (const Keyword& keyword : keywords) {
        code.load_const(keyword.value);
        names.append("'").append(keyword.name).append("',");
    }
    names += ")";
    code.load_const(py_eval(names.c_str()));
    // The positional count sits above the low eight bits and the keyword count within them: two
    // positional and one keyword give 2 * 256 + 1 = 513. More than 255 keywords would spill into
    // the positional count.
    const uint32_t arg = static_cast<uint32_t>(positional.size() << 8 | keywords.size());
    code.op(OpCode::CallKw, arg).op(OpCode::Halt);
    return run(vm, host, code.build(), {});
}

// Only the name and fields are set. Tests that need methods or abstract methods add them to the
// returned definition before registering it, since register_struct takes it over.
StructDefinition plain(const char* name, std::vector<FieldSpec> fields) {
    StructDefinition definition;
    definition.name = name;
    definition.fields = std::move(fields);
    return definition;
}

// Small ints own no count, so these words can be passed to several calls without again().
Value i(int64_t n) { return Value::small_int(n); }

TEST_F(StructInstantiationTest, positional_arguments_fill_fields_in_order_and_defaults_the_rest) {
    VM vm;
    TestHost host;
    std::vector<FieldSpec> fields;
    fields.emplace_back("x");
    fields.emplace_back("y");
    fields.emplace_back("label", py_text("none"));
    // This default is a counted word. The type goes on holding it after an instance that used it
    // has been released.
    fields.emplace_back("big", big(7));
    RegisteredType point = register_struct(vm, plain("Point", std::move(fields)));
    std::vector<FieldSpec> optional_first;
    // A field with a default comes before one without, so arguments still fill by position:
    // Pair(5) gives x its 5 and leaves y missing.
    optional_first.emplace_back("x", i(1));
    optional_first.emplace_back("y");
    RegisteredType pair = register_struct(vm, plain("Pair", std::move(optional_first)));

    struct Case {
        Value type;
        std::vector<Value> args;
        std::string expected;
    };
    std::vector<Case> cases;
    // This case has to succeed and come first, because it creates slot 0 and the loop expects
    // exactly one slot after each case, refused ones included. The last number is big(7), which is
    // 2^50 + 7.
    cases.push_back({point.object, {i(1), i(2)}, "Point(1, 2, none, 1125899906842631)"});
    cases.push_back({point.object, {i(1), i(2), py_text("p"), i(4)}, "Point(1, 2, p, 4)"});
    cases.push_back({point.object, {i(1)}, "TypeError: Point() missing required argument: 'y'"});
    cases.push_back({point.object, {}, "TypeError: Point() missing required argument: 'x'"});
    // The surplus fifth argument is a counted word, so the refused call has something to give
    // back.
    cases.push_back({point.object, {i(1), i(2), i(3), i(4), big(1)},
                     "TypeError: Point() takes 4 argument(s) but 5 were given"});
    // A required field after an optional one is missing when no argument reaches it.
    cases.push_back({pair.object, {i(5)}, "TypeError: Pair() missing required argument: 'y'"});
    cases.push_back({pair.object, {i(5), i(6)}, "Pair(5, 6)"});
    // x falls back to its default of 1, so the first field reported as missing is y.
    cases.push_back({pair.object, {}, "TypeError: Pair() missing required argument: 'y'"});
    for (Case& c : cases) {
        EXPECT_EQ(outcome(vm, call_type(vm, host, again(c.type), std::move(c.args))), c.expected);
        EXPECT_EQ(vm.structs().slots.size(), 1u) << "a refused call allocates nothing; slot 0 is reused";
    }
    release(vm, point.object);
    release(vm, pair.object);
}

TEST_F(StructInstantiationTest, keyword_arguments_fill_fields_by_name) {
    VM vm;
    TestHost host;
    std::vector<FieldSpec> fields;
    fields.emplace_back("x");
    fields.emplace_back("y");
    fields.emplace_back("z", i(9));
    RegisteredType s = register_struct(vm, plain("S", std::move(fields)));

    struct Case {
        const char* what;
        std::vector<Value> positional;
        std::vector<Keyword> keywords;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"mixed", {i(1)}, {{"y", i(2)}}, "S(1, 2, 9)"});
    cases.push_back({"keywords in any order", {}, {{"y", i(2)}, {"x", i(1)}}, "S(1, 2, 9)"});
    cases.push_back({"a default overwritten", {}, {{"z", i(3)}, {"x", i(1)}, {"y", i(2)}}, "S(1, 2, 3)"});
    cases.push_back({"a later keyword wins", {}, {{"x", i(1)}, {"x", py_text("again")}, {"y", i(2)}},
                     "S(again, 2, 9)"});
    // A field given both ways is no error here, unlike in a call of a Python function: the
    // keyword's 7 replaces the positional 1.
    cases.push_back({"a keyword overwrites a positional value", {i(1), i(2)}, {{"x", i(7)}}, "S(7, 2, 9)"});
    // Nil is treated differently by route. Given by position it fills a required field, while
    // given by keyword it leaves a required field missing, as a case below shows.
    cases.push_back({"nil given positionally counts as given", {Value::nil(), Value::nil()}, {}, "S(None, None, 9)"});
    cases.push_back({"an optional field may take nil by keyword", {i(1), i(2)}, {{"z", Value::nil()}},
                     "S(1, 2, None)"});
    // y carries a counted integer, so a call refused over w must also let go of a value whose own
    // keyword was valid.
    cases.push_back({"unknown keyword", {i(1)}, {{"y", big(3)}, {"w", i(3)}},
                     "TypeError: S() got an unexpected keyword argument 'w'"});
    cases.push_back({"missing required field", {}, {{"x", i(1)}}, "TypeError: S() missing required argument: 'y'"});
    cases.push_back({"the first missing field is named", {}, {{"z", i(1)}},
                     "TypeError: S() missing required argument: 'x'"});
    cases.push_back({"nil by keyword is missing", {i(1)}, {{"y", Value::nil()}},
                     "TypeError: S() missing required argument: 'y'"});
    cases.push_back({"too many positional values", {i(1), i(2), i(3), py_text("four")}, {{"y", i(2)}},
                     "TypeError: S() takes 3 argument(s) but 4 were given"});
    for (Case& c : cases) {
        EXPECT_EQ(outcome(vm, call_type_kw(vm, host, again(s.object), std::move(c.positional), std::move(c.keywords))),
                  c.expected)
            << c.what;
        EXPECT_EQ(vm.structs().slots.size(), 1u) << c.what;
    }
    release(vm, s.object);
}

TEST_F(StructInstantiationTest, a_keyword_name_that_is_no_text_fails_as_python_reads_it) {
    VM vm;
    TestHost host;
    std::vector<FieldSpec> fields;
    fields.emplace_back("x");
    RegisteredType s = register_struct(vm, plain("S", std::move(fields)));
    Assembler code;
    // The code is written out by hand because call_type_kw quotes its names and could not produce
    // the tuple (3,). The argument 1 means no positional value and one keyword.
    code.load_const(s.object).load_int(1).load_const(py_eval("(3,)")).op(OpCode::CallKw, 1).op(OpCode::Halt);
    auto result = run(vm, host, code.build(), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::TypeError);
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

TEST_F(StructInstantiationTest, abstract_types_are_refused_with_their_sorted_open_methods) {
    VM vm;
    TestHost host;
    StructDefinition shape = plain("Shape", {});
    shape.abstract_methods.insert({"b", false});
    shape.abstract_methods.insert({"a", false});
    // The names go in as b, a, B and are reported as B, a, b: the order is by character code,
    // where capitals come before small letters.
    shape.abstract_methods.insert({"B", true});
    RegisteredType type = register_struct(vm, std::move(shape));
    const std::string refused = "cannot instantiate abstract struct 'Shape' (unimplemented: 'B', 'a', 'b')";
    EXPECT_EQ(outcome(vm, call_type(vm, host, again(type.object), {})), refused);
    // Shape has no fields, so one argument would be too many. Getting the abstract text shows that
    // this check comes before the argument count.
    EXPECT_EQ(outcome(vm, call_type(vm, host, again(type.object), {i(1)}, OpCode::TailCall)), refused);
    EXPECT_EQ(outcome(vm, call_type_kw(vm, host, again(type.object), {}, {{"a", i(1)}})), refused)
        << "the abstract check comes before the keyword checks";
    // The calls above were refused before a slot was ever made, so the table is empty, not merely
    // free of live instances.
    EXPECT_TRUE(vm.structs().slots.empty());
    // The refusal text does not start with an error kind, as the TypeError texts do, so the kind
    // is read from a separate call.
    auto kind = call_type(vm, host, again(type.object), {});
    ASSERT_FALSE(kind.ok());
    EXPECT_EQ(kind.error().kind(), VMErrorKind::RuntimeError);
    release(vm, type.object);
}

// init(self): self.x = self.x * 10; return 5
CodeRef scaling_init() {
    Assembler init("init");
    init.params(1);
    // self is loaded twice because GetAttr uses up one of them; the other waits below as the
    // target of SetAttr. For x = 4 the stack goes self, self, then self, 4, then self, 4, 10, then
    // self, 40.
    init.load_local("self").load_local("self").op(OpCode::GetAttr, init.name("x")).load_int(10);
    init.op(OpCode::Mul).op(OpCode::SetAttr, init.name("x"));
    // The 5 is there to be noticed: if init's return value replaced the instance, outcome would
    // not report a Scaled.
    init.load_int(5).op(OpCode::Return);
    return init.build();
}

TEST_F(StructInstantiationTest, init_runs_on_the_filled_instance_and_its_own_result_is_dropped) {
    VM vm;
    TestHost host;
    StructDefinition definition = plain("Scaled", {});
    definition.fields.emplace_back("x");
    definition.fields.emplace_back("y", i(2));
    definition.methods.insert_or_assign("init", code_method(scaling_init()));
    RegisteredType type = register_struct(vm, std::move(definition));

    // One argument is enough because y is filled with its default 2 before init runs; init then
    // turns x from 4 into 40.
    EXPECT_EQ(outcome(vm, call_type(vm, host, again(type.object), {i(4)})), "Scaled(40, 2)");
    EXPECT_EQ(outcome(vm, call_type(vm, host, again(type.object), {i(4), i(3)}, OpCode::TailCall)), "Scaled(40, 3)");
    EXPECT_EQ(outcome(vm, call_type_kw(vm, host, again(type.object), {}, {{"y", i(1)}, {"x", i(7)}})),
              "Scaled(70, 1)");

    // The caller goes on with the instance on its stack once init has returned.
    Assembler code;
    // init makes x 1 * 10 = 10, and adding 1 gives 11. A leftover 5 on the caller's stack would be
    // what GetAttr reads instead of the instance.
    code.load_const(again(type.object)).load_int(1).op(OpCode::Call, 1).op(OpCode::GetAttr, code.name("x"));
    code.load_int(1).op(OpCode::Add).op(OpCode::Halt);
    auto result = run(vm, host, code.build(), {});
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, i(11));
    // GetAttr used up the only reference to the instance, so nothing is left to release here.
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
    EXPECT_TRUE(vm.call_stack.empty());
    release(vm, type.object);
}

TEST_F(StructInstantiationTest, init_starts_a_frame_above_the_caller_also_from_a_tail_call) {
    VM vm;
    TestHost host;
    std::vector<size_t> depths;
    std::vector<std::string> records;
    // The probe is called from inside init, so it sees the frames and call records as they are
    // while init runs. It captures the VM and both vectors by reference, so they must outlive the
    // run.
    host.bind("probe", native_callable([&](PyObject*) -> PyObject* {
        depths.push_back(vm.frames.size());
        for (const auto& entry : vm.call_stack) records.push_back(entry.name);
        Py_RETURN_NONE;
    }));
    Assembler init("init");
    init.params(1).load_scope("probe").op(OpCode::Call, 0).op(OpCode::Return);
    StructDefinition definition = plain("T", {});
    definition.fields.emplace_back("v");
    definition.methods.insert_or_assign("init", code_method(init.build()));
    RegisteredType type = register_struct(vm, std::move(definition));
    host.bind("T", type.object);

    // f(n) tail-calls T(n); the instance comes back through f's frame, which init did not replace.
    Assembler f("f");
    // The Return after TailCall does run in this case: init gets a frame of its own, so f is still
    // there to receive the instance and pass it on.
    f.params(1).load_scope("T").load_local("n").op(OpCode::TailCall, 1).op(OpCode::Return);
    Assembler m;
    make_function(m, f.build(), "f");
    // The function is already on the stack, so the 3 lands above it as its one argument. Reading v
    // from what f returns gives 3 only if the instance came back, not init's None.
    m.load_int(3).op(OpCode::Call, 1).op(OpCode::GetAttr, m.name("v")).op(OpCode::Halt);
    auto result = run(vm, host, m.build(), {});
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, i(3));
    EXPECT_EQ(depths, std::vector<size_t>{2}) << "module, f, then init on top";
    // The order runs from the caller to the callee. Had init taken over f's frame, f would be gone
    // from this list.
    EXPECT_EQ(records, (std::vector<std::string>{"f", "init"}));
    EXPECT_TRUE(vm.call_stack.empty());
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

TEST_F(StructInstantiationTest, the_callers_call_record_survives_init) {
    VM vm;
    TestHost host;
    Assembler init("init");
    init.params(1).load_int(0).op(OpCode::Return);
    StructDefinition definition = plain("T", {});
    definition.methods.insert_or_assign("init", code_method(init.build()));
    RegisteredType type = register_struct(vm, std::move(definition));
    host.bind("T", type.object);

    // f() makes a T, then fails: the error's call stack still names f.
    Assembler f("f");
    // The instance is popped before the division fails, so the error path has no instance to clean
    // up and the registry count below must be zero.
    f.load_scope("T").op(OpCode::Call, 0).op(OpCode::PopTop).load_int(1).load_int(0).op(OpCode::Div);
    f.op(OpCode::Return);
    Assembler m;
    make_function(m, f.build(), "f");
    m.op(OpCode::Call, 0).op(OpCode::Halt);
    auto result = run(vm, host, m.build(), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::ZeroDivisionError);
    ASSERT_TRUE(vm.last_error.has_value());
    // Exactly one entry means two things: init's record went away when it returned, and f's record
    // did not go with it.
    ASSERT_EQ(vm.last_error->call_stack.size(), 1u);
    EXPECT_EQ(vm.last_error->call_stack[0].first, "f");
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

TEST_F(StructInstantiationTest, init_objects_without_code_are_not_called) {
    WithoutModuleForms no_forms;
    VM vm;
    TestHost host;
    int calls = 0;
    StructDefinition plain_init = plain("Quiet", {});
    plain_init.fields.emplace_back("x");
    // This method is a plain Python callable with no code object for the VM. It is passed over
    // without an error, and the filled instance is returned as it is.
    plain_init.methods.insert_or_assign("init", callable_method(native_callable([&calls](PyObject*) -> PyObject* {
                                            ++calls;
                                            Py_RETURN_NONE;
                                        })));
    RegisteredType quiet = register_struct(vm, std::move(plain_init));
    EXPECT_EQ(outcome(vm, call_type(vm, host, again(quiet.object), {i(1)})), "Quiet(1)");
    EXPECT_EQ(calls, 0);

    StructDefinition broken = plain("Broken", {});
    // This object does have a vm_code attribute, but it holds the int 3. That is enough for the VM
    // to try it as code, so the call fails instead of skipping init.
    broken.methods.insert_or_assign("init", python_method("__import__('types').SimpleNamespace(vm_code=3)"));
    RegisteredType bad = register_struct(vm, std::move(broken));
    EXPECT_EQ(outcome(vm, call_type(vm, host, again(bad.object), {})),
              "TypeError: Expected CodeObject: 'int' object is not an instance of 'CodeObject'");
    release(vm, quiet.object);
    release(vm, bad.object);
}

TEST_F(StructInstantiationTest, an_init_that_fails_leaves_no_instance_behind) {
    VM vm;
    TestHost host;
    Assembler init("init");
    // init divides 1 by 0 and never touches self, so the instance and its counted payload must be
    // released by the failure path itself.
    init.params(1).load_int(1).load_int(0).op(OpCode::Div).op(OpCode::Return);
    StructDefinition definition = plain("Fragile", {});
    definition.fields.emplace_back("payload");
    definition.methods.insert_or_assign("init", code_method(init.build()));
    RegisteredType type = register_struct(vm, std::move(definition));
    EXPECT_EQ(outcome(vm, call_type(vm, host, again(type.object), {big(1)})),
              "ZeroDivisionError: division by zero");
    // outcome returns early for an error without looking at the registry, so the count is checked
    // here.
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
    release(vm, type.object);
}

TEST_F(StructInstantiationTest, an_init_without_locals_still_runs) {
    VM vm;
    TestHost host;
    int calls = 0;
    host.bind("probe", native_callable([&calls](PyObject*) -> PyObject* {
        ++calls;
        Py_RETURN_NONE;
    }));
    Assembler init("init");
    // No parameter or local is declared, so the frame has no slot to put the instance in, and the
    // call must cope with that.
    init.load_scope("probe").op(OpCode::Call, 0).op(OpCode::Return);
    StructDefinition definition = plain("Bare", {});
    definition.methods.insert_or_assign("init", code_method(init.build()));
    RegisteredType type = register_struct(vm, std::move(definition));
    EXPECT_EQ(outcome(vm, call_type(vm, host, again(type.object), {})), "Bare()");
    // The text Bare() would be the same if init had been skipped, so only this counter shows that
    // it ran, and ran once.
    EXPECT_EQ(calls, 1);
    release(vm, type.object);
}

}  // namespace struct_instantiation_test
}  // namespace vm_test
