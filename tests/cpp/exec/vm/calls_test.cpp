// Call: function words on the plain path and the binding path, Python callables with their
// context and the refresh of locals after them, objects carrying code, and call records.
#include "call_test_support.h"

#include "exec/vm/dispatch_ops.h"
#include "runtime/python_values.h"

#include <vector>

namespace vm_test {
namespace calls_test {

using morvel::vm::VM;

// Drives the VM's calls end to end: a test assembles function bodies and module code that calls
// them, runs the module on its own VM and TestHost, and compares the result or the error with what
// is expected. tuple_of_locals makes bodies that show how arguments were bound, and calling wraps
// such a body in a module. The callees range from function words to Python callables and objects
// with a vm_code attribute. Results that may be counted are released on the VM that returned them,
// because the fixture checks the counts afterwards.
class CallsTest : public CountedTest {};

// What the assembler needs to know about a callee's parameters. The first `params` entries of
// `locals` are parameters, and any further ones are plain locals that no argument fills. `vararg`
// is the index of the local that collects surplus arguments, or -1 for none; that local is itself
// included in `params`.
struct Signature {
    std::vector<std::string> locals;  // parameters first
    uint64_t params = 0;
    std::vector<int64_t> defaults;
    int32_t vararg = -1;
};

// A function "f" whose body returns the tuple of its first `shown` locals.
CodeRef tuple_of_locals(const Signature& s, size_t shown) {
    Assembler f("f");
    for (const std::string& local : s.locals) f.local(local);
    f.params(s.params).vararg(s.vararg);
    // Defaults go to the assembler as a braced list, whose length is fixed where it is written,
    // hence one branch per size. Only the first two are passed on, so a row with three would
    // silently lose its last one.
    switch (s.defaults.size()) {
    case 0: break;
    case 1: f.defaults({Value::small_int(s.defaults[0])}); break;
    default: f.defaults({Value::small_int(s.defaults[0]), Value::small_int(s.defaults[1])}); break;
    }
    // `shown` may exceed the parameter count, which is how a test sees that a free local stayed
    // unset: with two parameters, four shown locals and arguments 1, 2, 3 the tuple is (1, 2,
    // None, None).
    for (size_t i = 0; i < shown; ++i) f.load_local(s.locals[i]);
    f.op(OpCode::BuildTuple, static_cast<uint32_t>(shown)).op(OpCode::Return);
    return f.build();
}

// Module code that makes `function` under the name f and calls it with the ints `args`.
CodeRef calling(CodeRef function, const std::vector<int64_t>& args) {
    Assembler m;
    // The function word has to lie below its arguments: Call n takes the n words on top and then
    // the callee under them.
    make_function(m, std::move(function), "f");
    for (int64_t n : args) m.load_int(n);
    m.op(OpCode::Call, static_cast<uint32_t>(args.size())).op(OpCode::Return);
    return m.build();
}

TEST_F(CallsTest, function_words_bind_arguments_defaults_and_surplus) {
    struct Case {
        const char* what;
        Signature signature;
        size_t shown;
        std::vector<int64_t> args;
        const char* expected;
    };
    // Defaults line up with the last parameters, so one default for (a, b) belongs to b, and a
    // call with only 1 gives (1, 2). In the *args rows the collecting local has index 1: arguments
    // 1, 2, 3 leave 1 in `a` and put [2, 3] in `rest`, a list rather than a tuple.
    const Case cases[] = {
        {"(a, b=2) with one argument", {{"a", "b"}, 2, {2}}, 2, {1}, "(1, 2)"},
        {"(a, b=2) with both", {{"a", "b"}, 2, {2}}, 2, {1, 5}, "(1, 5)"},
        {"two defaulted parameters, no argument", {{"a", "b"}, 2, {10, 20}}, 2, {}, "(10, 20)"},
        {"more defaults than parameters: the first ones", {{"a"}, 1, {7, 8}}, 1, {}, "(7,)"},
        {"a surplus argument binds no local, though one is free", {{"a", "b", "c", "d"}, 2, {}}, 4, {1, 2, 3},
         "(1, 2, None, None)"},
        {"surplus beyond the locals is dropped", {{"a"}, 1, {}}, 1, {1, 2, 3}, "(1,)"},
        {"nine arguments bind through the general path, which drops surplus", {{"a", "b", "c"}, 2, {}}, 3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}, "(1, 2, None)"},
        {"nine arguments still take defaults", {{"a", "b"}, 2, {4}}, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "(1, 2)"},
        {"*args collects the surplus", {{"a", "rest"}, 2, {}, 1}, 2, {1, 2, 3}, "(1, [2, 3])"},
        {"*args is empty without surplus", {{"a", "rest"}, 2, {}, 1}, 2, {1}, "(1, [])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        auto result = run(vm, host, calling(tuple_of_locals(c.signature, c.shown), c.args));
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(text_of(*result), c.expected);
        EXPECT_TRUE(vm.call_stack.empty()) << "Return took its call record back";
        // The result may be a counted tuple, so it is given back while the VM that made it still
        // exists.
        release(vm, *result);
    }
}

// Every road into a function: the plain path, the general path past eight arguments, *args,
// keywords and a tail call. The body never runs, no call record stays and (checked by the
// fixture) every counted argument is given back.
TEST_F(CallsTest, a_required_parameter_without_a_value_fails_at_the_call) {
    struct Case {
        const char* what;
        Signature signature;
        std::vector<Value> args;
        std::vector<const char*> keywords;  // names of the last args
        OpCode call;
        const char* missing;                // "" when the call binds
    };
    // In these signatures defaults again cover the tail: the single 30 of abc_c belongs to c, so a
    // call that gives only a, or a and c, still lacks b. first_rest requires `first` alone, since
    // an empty `rest` is a valid binding.
    const Signature ab{{"a", "b"}, 2, {}};
    const Signature abc_c{{"a", "b", "c"}, 3, {30}};
    const Signature ten{{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}, 10, {}};
    const Signature first_rest{{"first", "rest"}, 2, {}, 1};
    const Case cases[] = {
        {"plain path, one of two", ab, {big(1)}, {}, OpCode::Call, "b"},
        {"plain path, none of two", ab, {}, {}, OpCode::Call, "a"},
        {"plain path, the default does not cover b", abc_c, {big(1)}, {}, OpCode::Call, "b"},
        {"plain path, (a, b=2) with none", {{"a", "b"}, 2, {2}}, {}, {}, OpCode::Call, "a"},
        {"plain path, a nil argument is a value", ab, {Value::nil(), Value::nil()}, {}, OpCode::Call, ""},
        {"general path, nine of ten", ten,
         {big(1), big(2), big(3), big(4), big(5), big(6), big(7), big(8), big(9)}, {}, OpCode::Call, "p9"},
        {"*args, nothing for the first", first_rest, {}, {}, OpCode::Call, "first"},
        {"keywords, the one given positionally elsewhere", abc_c, {big(1), big(3)}, {"c"}, OpCode::CallKw, "b"},
        {"keywords, a nil value counts as given", abc_c, {big(1), Value::nil()}, {"b"}, OpCode::CallKw, ""},
        {"keywords, only unknown names", ab, {big(1), big(2)}, {"zz"}, OpCode::CallKw, "b"},
        {"tail call reusing the frame", ab, {big(1)}, {}, OpCode::TailCall, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler f("f");
        for (const std::string& local : c.signature.locals) f.local(local);
        f.params(c.signature.params).vararg(c.signature.vararg);
        // Passes on the first default only, which is enough while no row here has more than one.
        if (!c.signature.defaults.empty()) f.defaults({Value::small_int(c.signature.defaults[0])});
        // The store to "ran" is the trace by which the host can tell that the body started, and 7
        // is the result of a call that binds.
        f.load_int(1).store_scope("ran").load_int(7).op(OpCode::Return);

        Assembler m;
        make_function(m, f.build(), "f");
        // For a tail call the arguments are loaded inside `via` instead, so nothing is pushed
        // here.
        if (c.call != OpCode::TailCall) {
            for (Value word : c.args) m.load_const(word);
        }
        const uint32_t count = static_cast<uint32_t>(c.args.size());
        if (c.call == OpCode::CallKw) {
            std::string names = "(";
            // The comma after each name makes a single keyword a tuple: "c" becomes ('c',), where
            // ('c') would evaluate to a plain string.
            for (const char* name : c.keywords) names += std::string("'") + name + "',";
            const uint32_t keywords = static_cast<uint32_t>(c.keywords.size());
            m.load_const(py_eval((names + ")").c_str()));
            // The operand packs the positional count above the low eight bits and the keyword
            // count into them. Two arguments of which one is named c give (1 << 8) | 1, that is
            // 257.
            m.op(OpCode::CallKw, ((count - keywords) << 8) | keywords).op(OpCode::Return);
        } else if (c.call == OpCode::TailCall) {
            // A caller whose own call of f is in tail position.
            Assembler via("via");
            via.load_scope("f");
            for (Value word : c.args) via.load_const(word);
            via.op(OpCode::TailCall, count).op(OpCode::Return);
            // `via` looks f up in the scope when it runs, so f must be stored there before `via`
            // is called. The store also takes f off the stack, leaving `via` as the callee of the
            // Call below.
            m.store_scope("f");
            make_function(m, via.build(), "via");
            m.op(OpCode::Call, 0).op(OpCode::Return);
        } else {
            m.op(OpCode::Call, count).op(OpCode::Return);
        }
        VM vm;
        TestHost host;
        auto result = run(vm, host, m.build());
        // An empty `missing` marks a row that must bind. Both such rows pass nil, which shows that
        // a nil argument counts as given and is not mistaken for an absent one.
        if (*c.missing == '\0') {
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(*result, Value::small_int(7));
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), VMErrorKind::TypeError);
        EXPECT_EQ(result.error().message(), std::string("Missing required argument: '") + c.missing + "'");
        EXPECT_FALSE(host.has_global("ran")) << "the body never ran";
        // The record of a caller such as `via` may remain after the error, so only a top record
        // named f counts as a failure.
        EXPECT_TRUE(vm.call_stack.empty() || vm.call_stack.back().name != "f") << "no record of the failed call";
    }
}

TEST_F(CallsTest, counted_arguments_and_defaults_keep_their_counts) {
    VM vm;
    TestHost host;
    Assembler f("f");
    f.local("a");
    f.local("b");
    f.params(2).defaults({big(2)});
    f.load_local("b").op(OpCode::Return);
    Assembler m;
    make_function(m, f.build(), "f");
    // DupTop keeps a second copy of the function for the later call. This first call leaves b to
    // its default, so big(2) is returned and popped; if the call handed out the default without
    // counting it, the function's own copy would be lost.
    m.op(OpCode::DupTop).load_const(big(1)).op(OpCode::Call, 1).op(OpCode::PopTop);
    // Three arguments for two parameters: big(1) binds a, big(3) binds b in place of the default,
    // and big(4) is surplus whose count must still be given back.
    m.load_const(big(1)).load_const(big(3)).load_const(big(4)).op(OpCode::Call, 3).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(is_big(*result, 3)) << "the second argument, not the default";
    release(vm, *result);
}

TEST_F(CallsTest, a_function_index_outside_the_table_fails) {
    VM vm;
    TestHost host;
    Assembler m;
    // The three functions stay on the stack, so the table holds three entries.
    for (int i = 0; i < 3; ++i) make_function(m, tuple_of_locals({{}, 0, {}}, 0));
    // The word names entry 5 while the table ends at entry 2. The counted argument makes the
    // failing path show that it gives back what it took from the stack.
    m.load_const(Value::function(5)).load_const(big(1)).op(OpCode::Call, 1).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::RuntimeError);
    EXPECT_EQ(result.error().message(), "invalid function index 5 (table has 3 entries)");
}

TEST_F(CallsTest, calling_what_is_not_callable_fails_as_python_does) {
    VM vm;
    TestHost host;
    Assembler m;
    // The int 3 lies in the callee's place and 1 is its argument, so the message names the type of
    // the callee.
    m.load_int(3).load_int(1).op(OpCode::Call, 1).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::TypeError);
    EXPECT_EQ(result.error().message(), "'int' object is not callable");
}

TEST_F(CallsTest, a_stack_shorter_than_the_call_fails_in_order) {
    VM vm;
    TestHost host;
    Assembler m;
    // Call 2 needs three words, the callee and two arguments, but only one is there. The shortage
    // has to surface as an error before anything below the stack is read.
    m.load_int(1).op(OpCode::Call, 2).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::StackUnderflow);
}

TEST_F(CallsTest, python_callables_get_converted_arguments_and_the_context_when_they_ask) {
    struct Case {
        const char* what;
        const char* callable;
        bool with_context;
        const char* expected;  // the result's text, or the error message
        bool fails;
    };
    // pass_context is judged by its truth value, so 0 counts as false and an object whose __bool__
    // raises fails the call with its own exception. The context matters only to a callee that asks
    // for it: the plain lambda runs with one present and does not receive it.
    const Case cases[] = {
        {"a plain callable", "lambda *a: a", true, "(1, 'two')", false},
        {"pass_context true gets the context first",
         "type('C', (), {'pass_context': True, '__call__': lambda self, *a: a})()", true, "('CTX', 1, 'two')", false},
        {"pass_context false gets none",
         "type('C', (), {'pass_context': 0, '__call__': lambda self, *a: a})()", true, "(1, 'two')", false},
        {"pass_context without a context fails",
         "type('C', (), {'pass_context': True, '__call__': lambda self, *a: a})()", false,
         "Function requires context but VM has no context available", true},
        {"a raised exception becomes the call's error", "lambda *a: 1 // 0", true, "integer division or modulo by zero",
         true},
        {"a pass_context whose truth test raises fails with that error",
         "type('C', (), {'pass_context': type('F', (), {'__bool__': lambda self: 1 // 0})(),"
         " '__call__': lambda self, *a: a})()",
         true, "integer division or modulo by zero", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        // PyUnicode_FromString returns a new reference and steal takes it over, so no release is
        // needed here.
        if (c.with_context) host.context_object = morvel::py::Ref::steal(PyUnicode_FromString("CTX"));
        Assembler m;
        m.load_const(py_eval(c.callable)).load_int(1).load_const(py_text("two")).op(OpCode::Call, 2);
        m.op(OpCode::Return);
        auto result = run(vm, host, m.build());
        if (c.fails) {
            ASSERT_FALSE(result.ok());
            // The failing rows share only the message check, because the errors come from
            // different places.
            EXPECT_EQ(result.error().message(), c.expected);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(text_of(*result), c.expected);
        release(vm, *result);
    }
}

TEST_F(CallsTest, a_python_call_that_stored_scope_names_refreshes_the_callers_locals) {
    struct Case {
        const char* what;
        bool callback_stores;  // the callback runs VM code that executes StoreScope
        Value local_before;    // owned
        const char* expected;
    };
    const Case cases[] = {
        {"a store refreshes an int local", true, Value::small_int(1), "42"},
        {"without a store nothing is refreshed", false, Value::small_int(1), "1"},
        {"a local holding a big integer keeps it", true, big(7), "1125899906842631"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        // x exists both in the scope and, further down, as a local of the module code. The scope
        // starts at 0, so a result of 42 can only come from the callback and a result of 1 only
        // from the untouched local.
        host.bind("x", Value::small_int(0));
        const bool stores = c.callback_stores;
        Value callback = native_callable([&host, stores](PyObject*) -> PyObject* {
            if (stores) {
                // The nested run stores x = 42 through the same host.
                VM nested;
                Assembler inner;
                inner.load_int(42).store_scope("x").op(OpCode::Return);
                auto done = run(nested, host, inner.build());
                EXPECT_TRUE(done.ok());
            } else {
                // Changes the same scope name without executing StoreScope. The scope holds 42 in
                // either case, so the differing results show that the executed store, not the
                // changed value, triggers the refresh.
                host.bind("x", Value::small_int(42));
            }
            Py_RETURN_NONE;
        });
        Assembler m;
        m.local("x");
        m.load_const(c.local_before).store_local("x");
        // The callback's None is popped, so the load of x that follows reads the local as the call
        // left it. In the last row that is still big(7), printed as 1125899906842631, or 2^50 + 7.
        m.load_const(callback).op(OpCode::Call, 0).op(OpCode::PopTop);
        m.load_local("x").op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(text_of(*result), c.expected);
        release(vm, *result);
    }
}

TEST_F(CallsTest, objects_carrying_code_run_in_a_frame_without_closure) {
    VM vm;
    TestHost host;
    host.bind("g", Value::small_int(9));
    Assembler body("carried");
    body.local("a");
    body.params(1);
    // g is neither a parameter nor a local, so the body must find it through the host's scope,
    // there being no closure to ask. With a = 1 and g = 9 the sum is 10.
    body.load_local("a").load_scope("g").op(OpCode::Add).op(OpCode::Return);
    Value code = code_constant(body.build());
    // The holder class defines no __call__, so the call can succeed only through the vm_code
    // attribute set below.
    Value holder = py_exec("class Holder:\n    pass\nresult = Holder()\n");
    {
        auto code_object = morvel::vm::value_to_python(code);
        auto holder_object = morvel::vm::value_to_python(holder);
        ASSERT_TRUE(code_object.ok() && holder_object.ok());
        ASSERT_EQ(PyObject_SetAttrString(holder_object->get(), "vm_code", code_object->get()), 0);
    }
    // The attribute on the holder now keeps the code alive, so the test gives up its own word and
    // the run depends on the holder alone.
    release(vm, code);

    Assembler m;
    m.load_const(holder).load_int(1).op(OpCode::Call, 1).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(10));
    EXPECT_TRUE(vm.functions().entries.empty()) << "no function entry was made";
}

TEST_F(CallsTest, a_vm_code_attribute_that_holds_no_code_fails) {
    WithoutModuleForms no_forms;
    VM vm;
    TestHost host;
    Assembler m;
    // Here vm_code sits on the class instead of the instance, and the lookup still finds it. Its
    // presence commits the call to the code path, so the 5 is reported as a wrong code object and
    // not as an uncallable H.
    m.load_const(py_exec("class H:\n    vm_code = 5\nresult = H()\n")).op(OpCode::Call, 0).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::TypeError);
    EXPECT_EQ(result.error().message(), "Expected CodeObject: 'int' object is not an instance of 'CodeObject'");
}

TEST_F(CallsTest, calls_keep_a_record_per_running_function) {
    VM vm;
    TestHost host;
    std::vector<std::vector<std::pair<std::string, uint32_t>>> seen;
    // The probe copies the records while the call is in progress, since they are gone once the
    // functions return. It holds `vm` and `seen` by reference, so both must outlive the run.
    Value probe = native_callable([&vm, &seen](PyObject*) -> PyObject* {
        std::vector<std::pair<std::string, uint32_t>> now;
        for (const auto& entry : vm.call_stack) now.emplace_back(entry.name, entry.start_byte);
        seen.push_back(std::move(now));
        Py_RETURN_NONE;
    });
    host.bind("probe", probe);
    Assembler inner("inner");
    inner.load_scope("probe").op(OpCode::Call, 0).op(OpCode::Return);
    // One position per instruction, in order. The three functions use separate ranges, so a
    // recorded number tells whose instruction it came from.
    inner.positions({0, 1, 2});
    Assembler outer("outer");
    make_function(outer, inner.build(), "inner");
    outer.op(OpCode::Call, 0).op(OpCode::Return);
    outer.positions({10, 11, 12, 13});
    Assembler m;
    make_function(m, outer.build(), "outer");
    m.op(OpCode::Call, 0).op(OpCode::PopTop).load_scope("probe").op(OpCode::Call, 0).op(OpCode::Return);
    m.positions({20, 21, 22, 23, 24, 25, 26});
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    using Records = std::vector<std::pair<std::string, uint32_t>>;
    ASSERT_EQ(seen.size(), 2u);
    // A record pairs the callee's name with the position of the Call in its caller. The module's
    // Call is its third instruction, position 22, and the one in outer is also the third, position
    // 12. The probe, being a Python callable, has no record of its own.
    EXPECT_EQ(seen[0], (Records{{"outer", 22}, {"inner", 12}}));
    EXPECT_EQ(seen[1], Records{}) << "both returns took their records back";
}

TEST_F(CallsTest, the_frame_depth_limit_stops_runaway_recursion) {
    VM vm;
    TestHost host;
    // A low limit, set before the run, ends the recursion after few frames.
    vm.frame_depth_limit = 50;
    Assembler f("f");
    // f fetches itself from the scope, where making it under a name has bound it, and has no
    // condition that would end the recursion, so only the limit can stop it.
    f.load_scope("f").op(OpCode::Call, 0).op(OpCode::Return);
    Assembler m;
    make_function(m, f.build(), "f");
    m.op(OpCode::Call, 0).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::FrameOverflow);
    // The error must unwind every frame that was entered, not only the one that hit the limit.
    EXPECT_TRUE(vm.frames.empty());
}

}  // namespace calls_test
}  // namespace vm_test
