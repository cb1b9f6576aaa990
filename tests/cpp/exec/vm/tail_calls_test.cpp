// TailCall and Return: frame reuse in constant frame-stack space, *args packing and defaults on
// reuse, Python callees in tail position, tail calls under try handlers, and returns through
// finally blocks and back to the outermost frame.
#include "call_test_support.h"

#include "bytecode/compiled_pattern.h"
#include "bytecode/operand_layout.h"

#include <functional>
#include <string>
#include <vector>

namespace vm_test {
namespace {

using morvel::vm::VM;

// Assembles small callers and callees by hand, runs them as a module on a fresh VM and host, and
// compares the result or the error. A callee reaches the module either through store_scope, when
// other code looks it up by name, or straight from make_function, which leaves the function word
// on the stack for the next Call. Results that hold counted words are turned into text first and
// released afterwards. Counted big integers are planted in the calling frame, so that a word the
// frame reuse forgets shows up in the fixture's count.
class TailCallsTest : public CountedTest {};

// loop(n) = `done` when n == 0, else loop(n - 1) through `call` (TailCall or Call).
CodeRef countdown(OpCode call, int64_t done) {
    // The zero test comes first, so countdown(call, 7) started with n = 2 runs loop(2), loop(1),
    // loop(0), and the last one hands back 7.
    Assembler f("loop");
    f.local("n");
    f.params(1);
    f.load_local("n").load_int(0).op(OpCode::Eq);
    uint32_t to_recursion = f.jump(OpCode::JumpIfFalse);
    f.load_int(done).op(OpCode::Return);
    f.patch(to_recursion, f.here());
    // The Return after the call serves both forms: after a plain Call it hands the callee's result
    // on, while a TailCall to a VM function has already given the frame away and does not come
    // back to it.
    f.load_scope("loop").load_local("n").load_int(1).op(OpCode::Sub).op(call, 1).op(OpCode::Return);
    return f.build();
}

TEST_F(TailCallsTest, self_tail_calls_run_in_constant_frame_stack_space) {
    struct Case {
        const char* what;
        OpCode call;
        int64_t rounds;
        bool overflows;
    };
    // With a limit of 1 the module frame, suspended by its own Call, uses up the allowance. A tail
    // call suspends nothing more, whatever the number of rounds; with plain calls loop(3) would
    // have to be suspended as well to run loop(2), which is one frame too many.
    const Case cases[] = {
        {"a million tail calls", OpCode::TailCall, 1'000'000, false},
        {"three plain calls already need more frames", OpCode::Call, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        // Only the module frame may be suspended.
        vm.frame_depth_limit = 1;
        Assembler m;
        // The function word stays on the stack as the callee, so the argument and the Call can
        // follow at once.
        make_function(m, countdown(c.call, 7), "loop");
        m.load_int(c.rounds).op(OpCode::Call, 1).op(OpCode::Return);
        auto result = run(vm, host, m.build());
        if (c.overflows) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind(), VMErrorKind::FrameOverflow);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(7));
        // A million reuses must leave no call record behind once the run is over.
        EXPECT_TRUE(vm.call_stack.empty());
    }
}

// The text of what via() gives, run with `target` as a global; an error's message instead.
std::string via_result(Assembler& target, Assembler& via) {
    // Target is stored as a global because via looks it up by name; via itself stays on the stack
    // and is called from there with no arguments.
    VM vm;
    TestHost host;
    Assembler m;
    make_function(m, target.build(), "target");
    m.store_scope("target");
    make_function(m, via.build(), "via");
    m.op(OpCode::Call, 0).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    if (!result) return result.error().message();
    std::string text = text_of(*result);
    // The text has to be taken before the release, since the result may hold the last count of its
    // words.
    release(vm, *result);
    return text;
}

TEST_F(TailCallsTest, frame_reuse_binds_like_a_plain_call) {
    struct Case {
        const char* what;
        int32_t vararg;
        std::vector<int64_t> args;
        const char* expected;
    };
    // target(a, b=20, rest...) returns (a, b, rest, stale) where stale is a local it never sets.
    const Case cases[] = {
        {"*args packs the surplus", 2, {1, 2, 3, 4}, "(1, 2, [3, 4], None)"},
        {"*args is an empty list without surplus", 2, {1, 2}, "(1, 2, [], None)"},
        {"*args with a missing parameter takes the default", 2, {1}, "(1, 20, [], None)"},
        {"no *args: surplus goes to later locals, defaults fill the rest", -1, {1}, "(1, 20, None, None)"},
        {"no *args: surplus beyond the parameters binds no local", -1, {1, 2, 3}, "(1, 2, None, None)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler target("target");
        // The order of declaration fixes the slots: stale is the fourth local here, just as w is
        // the fourth local of via below.
        for (const char* local : {"a", "b", "rest", "stale"}) target.local(local);
        target.params(3).vararg(c.vararg).defaults({Value::small_int(20)});
        // Without *args the parameter count drops to two, which makes rest an ordinary local that
        // reads None. The single default still belongs to b, the last plain parameter, so the
        // argument list {1} gives a = 1 and b = 20 in both forms.
        if (c.vararg < 0) target.params(2);
        for (const char* local : {"a", "b", "rest", "stale"}) target.load_local(local);
        target.op(OpCode::BuildTuple, 4).op(OpCode::Return);
        // via(...) has locals of its own holding counted words; they are given back on reuse.
        Assembler via("via");
        via.local("x");
        via.local("y");
        via.local("z");
        via.local("w");
        // The big integer sits in the slot that becomes stale in the reused frame. If the reuse
        // did not clear that slot, the fourth item of the result would be this integer and not
        // None.
        via.load_const(big(1)).store_local("w");
        // This big integer lies on the operand stack below the callee word, so it is no argument
        // of the call; the reuse has to drop it along with the locals.
        via.load_const(big(2)).load_scope("target");
        for (int64_t n : c.args) via.load_int(n);
        via.op(OpCode::TailCall, static_cast<uint32_t>(c.args.size())).op(OpCode::Return);

        EXPECT_EQ(via_result(target, via), c.expected);
    }
}

// The general reuse (a default to fill) from a frame holding one of the rarer records, each
// holding a big integer: a word below the callee word, a block's copy of a bound local, pending
// pattern bindings. The reused frame gives each back (the fixture counts the big integers).
TEST_F(TailCallsTest, the_general_reuse_gives_back_the_rarer_records_of_the_frame) {
    struct Case {
        const char* what;
        std::function<void(Assembler&)> record;  // emitted before the tail call
    };
    const Case cases[] = {
        {"a word below the callee word", [](Assembler& via) { via.load_const(big(5)); }},
        {"a block's copy of a bound local",
         [](Assembler& via) {
             via.load_const(big(5)).store_local("t");
             // No PopBlock follows, so the block is still open, with its saved copy of t, when the
             // TailCall takes the frame over.
             via.op(OpCode::PushBlock, morvel::compiler::encode_block_start({.first_slot = via.local("t")}));
         }},
        {"pending pattern bindings",
         [](Assembler& via) {
             const uint32_t index = via.pattern(morvel::compiler::CompiledPattern::variable(via.local("t")));
             // PopTop removes the match result, but no BindMatch runs, so the binding of t is
             // still waiting on the frame at the tail call.
             via.load_const(big(5)).op(OpCode::MatchPatternVM, index).op(OpCode::PopTop);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler target("target");
        target.local("a");
        target.local("b");
        // One argument for two parameters forces the default in, which is what sends the call down
        // the general reuse path: a = 1 from the caller, b = 20 from the defaults.
        target.params(2).defaults({Value::small_int(20)});
        target.load_local("a").load_local("b").op(OpCode::BuildTuple, 2).op(OpCode::Return);
        Assembler via("via");
        c.record(via);
        via.load_scope("target").load_int(1).op(OpCode::TailCall, 1).op(OpCode::Return);

        EXPECT_EQ(via_result(target, via), "(1, 20)");
    }
}

TEST_F(TailCallsTest, a_tail_call_keeps_the_first_call_record) {
    VM vm;
    TestHost host;
    std::vector<std::string> seen;
    // The probe reads the call records while g is still running; after the run they are gone. It
    // captures vm and seen by reference, and both are declared where they outlive the calls.
    host.bind("probe", native_callable([&vm, &seen](PyObject*) -> PyObject* {
        for (const auto& entry : vm.call_stack) seen.push_back(entry.name);
        Py_RETURN_NONE;
    }));
    Assembler g("g");
    g.load_scope("probe").op(OpCode::Call, 0).op(OpCode::Return);
    Assembler f("f");
    f.load_scope("g").op(OpCode::TailCall, 0).op(OpCode::Return);
    Assembler m;
    make_function(m, g.build(), "g");
    m.store_scope("g");
    make_function(m, f.build(), "f");
    m.op(OpCode::Call, 0).op(OpCode::PopTop).load_int(5).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(5));
    // The module's Call made the record for f. The tail call to g reuses the frame together with
    // that record, so g does not appear, and neither does the probe.
    EXPECT_EQ(seen, std::vector<std::string>{"f"});
    EXPECT_TRUE(vm.call_stack.empty());
}

TEST_F(TailCallsTest, python_callees_and_bad_indexes_in_tail_position) {
    struct Case {
        const char* what;
        Value callee;  // owned
        const char* expected;  // result text, or the error message
        bool fails;
    };
    // The first callee gets 1 and 2 and returns 3. The second asks for a context that this host
    // does not offer. The third names entry 3 of a function table that is empty, since this module
    // defines no function.
    const Case cases[] = {
        {"a Python callee's result is pushed", py_eval("lambda *a: sum(a)"), "3", false},
        {"pass_context without context fails", py_exec("class C:\n    pass_context = True\n    def __call__(self, *a):\n"
                                                       "        return a\nresult = C()\n"),
         "Function requires context but VM has no context available", true},
        {"a bad function index fails", Value::function(3), "invalid function index 3 (table has 0 entries)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        Assembler m;
        // A Python callee has no VM frame to move into, so TailCall pushes its result and the
        // Return after it hands that back.
        m.load_const(c.callee).load_int(1).load_int(2).op(OpCode::TailCall, 2).op(OpCode::Return);
        auto result = run(vm, host, m.build());
        if (c.fails) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message(), c.expected);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(text_of(*result), c.expected);
        release(vm, *result);
    }
}

// body(): SetupFinally F; <tail>; Return;  F: StoreScope "ran" of 1; ResumeUnwind.
CodeRef with_finally(const std::function<void(Assembler&)>& inside) {
    Assembler f("body");
    uint32_t setup = f.jump(OpCode::SetupFinally);
    inside(f);
    f.op(OpCode::Return);
    f.patch(setup, f.here());
    // ResumeUnwind takes up the return that the handler interrupted, so the 99 is out of reach; a
    // result of 99 would mean that the pending return had been lost.
    f.load_int(1).store_scope("ran").op(OpCode::ResumeUnwind).load_int(99).op(OpCode::Return);
    return f.build();
}

TEST_F(TailCallsTest, returns_and_tail_calls_inside_try_run_the_finally_block) {
    struct Case {
        const char* what;
        std::function<void(Assembler&)> inside;
        int64_t expected;
    };
    // Giving the frame away in the second case would lose its open handler. The call therefore
    // comes back with 7, and the body's own Return then goes through the finally block.
    const Case cases[] = {
        {"a return", [](Assembler& a) { a.load_int(7); }, 7},
        {"a tail call, made as a plain call", [](Assembler& a) { a.load_scope("seven").op(OpCode::TailCall, 0); }, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler seven("seven");
        seven.load_int(7).op(OpCode::Return);
        VM vm;
        TestHost host;
        Assembler m;
        make_function(m, seven.build(), "seven");
        m.store_scope("seven");
        make_function(m, with_finally(c.inside), "body");
        m.op(OpCode::Call, 0).op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(c.expected));
        EXPECT_TRUE(host.find("ran").has_value()) << "the finally block ran";
    }
}

TEST_F(TailCallsTest, return_ends_frames_and_the_run) {
    struct Case {
        const char* what;
        bool push_value;
        const char* expected;
    };
    const Case cases[] = {
        {"the returned value", true, "8"},
        {"an empty stack returns nil", false, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler f("f");
        // Without a value the callee's Return meets an empty stack and has to supply nil itself.
        if (c.push_value) f.load_int(8);
        f.op(OpCode::Return);
        VM vm;
        TestHost host;
        Assembler m;
        make_function(m, f.build(), "f");
        // The load of 1 and the Halt are a trap: if the outermost Return did not end the run, the
        // result would be 1 in both cases.
        m.op(OpCode::Call, 0).op(OpCode::Return).load_int(1).op(OpCode::Halt);
        auto result = run(vm, host, m.build());
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(text_of(*result), c.expected) << "the outermost Return ends the run";
    }
}

TEST_F(TailCallsTest, a_global_stored_by_a_callee_shows_in_the_outermost_locals) {
    Assembler f("f");
    f.load_int(42).store_scope("x").op(OpCode::Return);
    VM vm;
    TestHost host;
    Assembler m;
    m.local("x");
    // DupTop puts the same 1 into the local slot and the global, so the module starts with two
    // places for x that agree.
    m.load_int(1).op(OpCode::DupTop).store_local("x").store_scope("x");
    make_function(m, f.build(), "f");
    m.op(OpCode::Call, 0).op(OpCode::PopTop).load_local("x").op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    // The last load reads the local slot, which the module itself set to 1; getting 42 shows that
    // the callee's store to the global reached that slot too.
    EXPECT_EQ(*result, Value::small_int(42));
}

}  // namespace
}  // namespace vm_test
