// Exception handling in scripts: except and finally handlers, Raise, the exception records and
// their matching, uncatchable errors that run finally blocks and continue unchanged, and
// unwinding through caller frames.
#include "vm_test_support.h"

#include "call_test_support.h"

#include "exec/vm/dispatch.h"
#include "exec/vm/exception_unwind.h"
#include "exec/vm/frame.h"

namespace vm_test {
namespace {

using morvel::vm::VM;

// Runs scripts that fail on purpose and checks where the error ends up. A handler records its
// target and the stack depth at setup; on a failure the VM tries the handlers from newest to
// oldest, cuts the stacks back and continues at the target, and a frame with none left passes the
// error to its caller. Single programs go through run; tests about several frames push them onto
// vm.frames by hand, caller first, and start vm_run_loop. A name stored in the host's scope, such
// as ran, proves that a finally block was executed.
class ExceptionsTest : public CountedTest {};

// SetupExcept H; <body>; PopHandler; Halt;  H: CheckExcMatch name; JumpIfFalse R;
// LoadException 0; ClearException; Halt;  R: Raise 1.
CodeRef try_except(const std::function<void(Assembler&)>& body, const char* caught) {
    Assembler code;
    // The jump is emitted without a target, and patch fills it in once the handler's position is
    // known. From here until PopHandler, an error in the body goes to that position.
    uint32_t setup = code.jump(OpCode::SetupExcept);
    body(code);
    code.op(OpCode::PopHandler).load_int(0).op(OpCode::Halt);
    code.patch(setup, code.here());
    code.op(OpCode::CheckExcMatch, code.constant(py_text(caught)));
    uint32_t no_match = code.jump(OpCode::JumpIfFalse);
    // The message has to be loaded before ClearException, because it is read from the active
    // exception. The path that does not match skips the clearing, since Raise 1 needs the
    // exception still active.
    code.op(OpCode::LoadException, 0).op(OpCode::ClearException).op(OpCode::Halt);
    code.patch(no_match, code.here());
    code.op(OpCode::Raise, 1);
    return code.build();
}

TEST_F(ExceptionsTest, except_catches_by_any_name_of_the_chain) {
    struct Case {
        const char* what;
        std::function<void(Assembler&)> body;
        const char* caught;
        bool matches;
        std::string message;
    };
    // The record's message is the bare name, missing, and not the sentence that the error's
    // display shows.
    auto name_error = [](Assembler& a) { a.load_scope("missing"); };
    auto raise_value = [](const char* expression) {
        return [expression](Assembler& a) { a.load_const(py_eval(expression)).op(OpCode::Raise, 0); };
    };
    // The text of KeyError('k') includes the quotes, since Python's str of a KeyError is the repr
    // of its key.
    const Case cases[] = {
        {"NameError by its name", name_error, "NameError", true, "missing"},
        {"NameError by Exception", name_error, "Exception", true, "missing"},
        {"NameError is no KeyError", name_error, "KeyError", false, ""},
        {"KeyError by LookupError", raise_value("KeyError('k')"), "LookupError", true, "'k'"},
        {"LookupError keeps its own name", raise_value("LookupError('y')"), "LookupError", true, "y"},
        {"a text raises RuntimeError", raise_value("'boom'"), "RuntimeError", true, "boom"},
        {"ZeroDivisionError by ArithmeticError", raise_value("ZeroDivisionError('z')"), "ArithmeticError", true, "z"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        auto result = run(vm, host, try_except(c.body, c.caught));
        if (c.matches) {
            ASSERT_TRUE(result.ok()) << c.what << ": " << morvel::vm::vm_error_display(result.error());
            EXPECT_EQ(text_of(*result), c.message) << c.what;
            release(vm, *result);
        } else {
            ASSERT_FALSE(result.ok()) << c.what;
            // The original error had kind NameError. After a handler has taken it and Raise 1 has
            // thrown it again, it has kind UserException and keeps its type in type_name.
            EXPECT_EQ(result.error().kind(), VMErrorKind::UserException) << c.what << ": re-raised as the record";
            // The type is fixed text because the one case that does not match raises a NameError;
            // a new non-matching case with another type needs its own expected name.
            EXPECT_EQ(result.error().exception().type_name, "NameError") << c.what;
        }
    }
}

TEST_F(ExceptionsTest, raise_turns_values_into_errors) {
    struct Case {
        const char* expression;
        VMErrorKind kind;
        std::string display;
    };
    // Exceptions with a VM kind of their own map to it; LookupError and Exception have none here
    // and become UserException records with their class name in front. Plain values, such as a
    // text or None, become a RuntimeError, whose display is the bare message without a prefix.
    const Case cases[] = {
        {"'boom'", VMErrorKind::RuntimeError, "boom"},
        {"ValueError('x')", VMErrorKind::ValueError, "ValueError: x"},
        {"RuntimeError('r')", VMErrorKind::RuntimeError, "r"},
        {"LookupError('y')", VMErrorKind::UserException, "LookupError: y"},
        {"Exception('e')", VMErrorKind::UserException, "Exception: e"},
        {"MemoryError('m')", VMErrorKind::MemoryLimitExceeded, "MemoryLimitExceeded: m"},
        {"None", VMErrorKind::RuntimeError, "None"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.load_const(py_eval(c.expression)).op(OpCode::Raise, 0);
        auto result = run(vm, host, code.build());
        ASSERT_FALSE(result.ok()) << c.expression;
        EXPECT_EQ(result.error().kind(), c.kind) << c.expression;
        EXPECT_EQ(morvel::vm::vm_error_display(result.error()), c.display) << c.expression;
    }
    VM vm;
    TestHost host;
    Assembler code;
    code.op(OpCode::Raise, 1);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(morvel::vm::vm_error_display(result.error()), "no active exception to re-raise");
}

// A struct type `name` with one field, and an instance whose field holds `text`.
Value make_struct_error(VM& vm, const char* name, const char* text, std::vector<std::string> mro) {
    morvel::values::StructType type(name, {"message"});
    type.mro = std::move(mro);
    uint32_t index = morvel::values::struct_registry_add_type(vm.structs(), std::move(type));
    auto slot = morvel::values::struct_registry_alloc(vm.structs(), index, {py_text(text)});
    EXPECT_TRUE(slot.ok());
    return Value::struct_slot(*slot);
}

TEST_F(ExceptionsTest, a_raised_struct_carries_its_type_name_first_field_and_mro) {
    VM vm;
    TestHost host;
    Value error = make_struct_error(vm, "MyErr", "bad", {"MyErr", "BaseErr", "Exception"});
    Assembler code;
    code.params(1);
    code.local("e");
    uint32_t setup = code.jump(OpCode::SetupExcept);
    code.load_local("e").op(OpCode::Raise, 0);
    code.patch(setup, code.here());
    // BaseErr is found in the middle of the struct type's chain. The answer stays on the stack,
    // below what LoadException pushes next.
    code.op(OpCode::CheckExcMatch, code.constant(py_text("BaseErr")));
    // The stack [match, tuple] becomes [tuple, match] after RotTwo, and PopTop drops the match, so
    // Halt returns the tuple.
    code.op(OpCode::LoadException, 1).op(OpCode::RotTwo).op(OpCode::PopTop).op(OpCode::Halt);
    auto result = run(vm, host, code.build(), {error});
    ASSERT_TRUE(result.ok()) << morvel::vm::vm_error_display(result.error());
    // The record's type name is no builtin exception class: the tuple names RuntimeError.
    EXPECT_EQ(text_of(*result), "(<class 'RuntimeError'>, RuntimeError('bad'), None)");
    release(vm, *result);
    // The error record keeps texts and not the struct itself, so the slot is free once the program
    // and its result are gone.
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);

    // This adds a second type called MyErr to the same registry, with a shorter chain. The raise
    // must report MyErr, Exception and not the first type's chain with BaseErr in it.
    Value second = make_struct_error(vm, "MyErr", "worse", {"MyErr", "Exception"});
    Assembler raising;
    raising.params(1);
    raising.load_local("e").op(OpCode::Raise, 0);
    raising.local("e");
    auto failed = run(vm, host, raising.build(), {second});
    ASSERT_FALSE(failed.ok());
    ASSERT_EQ(failed.error().kind(), VMErrorKind::UserException);
    EXPECT_EQ(failed.error().exception().type_name, "MyErr");
    EXPECT_EQ(failed.error().exception().message, "worse");
    EXPECT_EQ(failed.error().exception().mro, (std::vector<std::string>{"MyErr", "Exception"}))
        << "the newest type of that name gives the chain";
}

TEST_F(ExceptionsTest, load_exception_gives_a_builtin_class_only_for_exception_classes) {
    struct Case {
        const char* raised;
        std::string tuple;
    };
    // The tuple's exception is built from the record's message text. KeyError('k') has a text that
    // already includes quotes, so the new object shows a second pair around it.
    const Case cases[] = {
        {"KeyError('k')", "(<class 'KeyError'>, KeyError(\"'k'\"), None)"},
        {"LookupError('y')", "(<class 'LookupError'>, LookupError('y'), None)"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        uint32_t setup = code.jump(OpCode::SetupExcept);
        code.load_const(py_eval(c.raised)).op(OpCode::Raise, 0);
        code.patch(setup, code.here());
        code.op(OpCode::LoadException, 1).op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(text_of(*result), c.tuple);
        release(vm, *result);
    }
    // A struct named like a builtin function must not make that function run.
    VM vm;
    TestHost host;
    // If the class were looked up in the builtins by name alone and called with the message, exec
    // would run this text and end the test process.
    Value error = make_struct_error(vm, "exec", "raise SystemExit(9)", {"exec", "Exception"});
    Assembler code;
    code.params(1);
    code.local("e");
    uint32_t setup = code.jump(OpCode::SetupExcept);
    code.load_local("e").op(OpCode::Raise, 0);
    code.patch(setup, code.here());
    code.op(OpCode::LoadException, 1).op(OpCode::Halt);
    auto result = run(vm, host, code.build(), {error});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(text_of(*result), "(<class 'RuntimeError'>, RuntimeError('raise SystemExit(9)'), None)");
    release(vm, *result);
    // Without an active exception: (None, None, None), and nil for the message form.
    Assembler idle;
    // The previous run ended without ClearException, so this also shows that an active exception
    // does not carry over into the next run on the same VM.
    idle.op(OpCode::LoadException, 0).op(OpCode::PopTop).op(OpCode::LoadException, 1).op(OpCode::Halt);
    auto none = run(vm, host, idle.build());
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(text_of(*none), "(None, None, None)");
    release(vm, *none);
}

// SetupFinally F; <body>; PopHandler; LoadInt 0; Halt;  F: LoadInt 1; StoreScope "ran";
// ResumeUnwind; LoadInt 2; Halt.
CodeRef try_finally(const std::function<void(Assembler&)>& body) {
    Assembler code;
    uint32_t setup = code.jump(OpCode::SetupFinally);
    body(code);
    code.op(OpCode::PopHandler).load_int(0).op(OpCode::Halt);
    code.patch(setup, code.here());
    // ResumeUnwind picks up the pending error after the block's own code. The 2 behind it would be
    // the result if the error had been lost.
    code.load_int(1).store_scope("ran").op(OpCode::ResumeUnwind).load_int(2).op(OpCode::Halt);
    return code.build();
}

TEST_F(ExceptionsTest, finally_blocks_run_and_then_the_error_continues_unchanged) {
    struct Case {
        const char* what;
        std::function<void(Assembler&)> body;
        VMErrorKind kind;
        std::string display;
    };
    // Exit with operand 1 takes its code from the stack. Break and Continue outside a loop travel
    // as signals through the same unwinding, so a finally block sees them like errors.
    const Case cases[] = {
        {"a catchable error", [](Assembler& a) { a.load_scope("missing"); }, VMErrorKind::NameError,
         "NameError: name 'missing' is not defined"},
        {"exit(0)", [](Assembler& a) { a.load_int(0).op(OpCode::Exit, 1); }, VMErrorKind::Exit, "exit(0)"},
        {"exit(3)", [](Assembler& a) { a.load_int(3).op(OpCode::Exit, 1); }, VMErrorKind::Exit, "exit(3)"},
        {"break", [](Assembler& a) { a.op(OpCode::Break); }, VMErrorKind::Break, "break signal"},
        {"continue", [](Assembler& a) { a.op(OpCode::Continue); }, VMErrorKind::Continue, "continue signal"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        auto result = run(vm, host, try_finally(c.body));
        ASSERT_FALSE(result.ok()) << c.what;
        // Unlike a re-raise from an except clause, a finally block gives the error back with its
        // first kind, here still NameError for the catchable case.
        EXPECT_EQ(result.error().kind(), c.kind) << c.what;
        EXPECT_EQ(morvel::vm::vm_error_display(result.error()), c.display) << c.what;
        ASSERT_TRUE(host.find("ran").has_value()) << c.what << ": the finally block ran";
    }
}

TEST_F(ExceptionsTest, finally_without_an_error_falls_through_resume_unwind) {
    VM vm;
    TestHost host;
    Assembler code;
    uint32_t setup = code.jump(OpCode::SetupFinally);
    // Removing the handler and falling straight into the block is the path without an error:
    // nothing is pending, so ResumeUnwind does nothing and the program ends with 2.
    code.op(OpCode::PopHandler);
    code.patch(setup, code.here());
    code.load_int(1).store_scope("ran").op(OpCode::ResumeUnwind).load_int(2).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::small_int(2));
}

TEST_F(ExceptionsTest, uncatchable_errors_pass_except_handlers_but_run_finally_blocks) {
    VM vm;
    TestHost host;
    Assembler code;
    // The except handler is set up first and so lies below the finally handler. The exit runs the
    // finally block, then passes the except handler; had that one caught it, the run would succeed
    // with 77.
    uint32_t outer = code.jump(OpCode::SetupExcept);
    uint32_t inner = code.jump(OpCode::SetupFinally);
    code.load_int(3).op(OpCode::Exit, 1);
    code.patch(inner, code.here());
    code.load_int(1).store_scope("ran").op(OpCode::ResumeUnwind);
    code.patch(outer, code.here());
    code.load_int(77).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::Exit);
    EXPECT_EQ(result.error().exit_code(), 3);
    EXPECT_TRUE(host.find("ran").has_value());
}

TEST_F(ExceptionsTest, an_interrupt_runs_finally_and_stays_an_interrupt) {
    VM vm;
    TestHost host;
    vm.interrupt->store(true);
    Assembler code;
    uint32_t setup = code.jump(OpCode::SetupFinally);
    uint32_t spin = code.here();
    // This instruction jumps to itself, so the program can end just through the interrupt check
    // that the VM makes while looping.
    code.op(OpCode::Jump, spin);
    code.patch(setup, code.here());
    code.load_int(1).store_scope("ran").op(OpCode::ResumeUnwind);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::Interrupted);
    EXPECT_TRUE(host.find("ran").has_value());
    EXPECT_FALSE(vm.interrupt->load()) << "the request is used up";
    ASSERT_TRUE(vm.last_error.has_value());
    EXPECT_EQ(vm.last_error->error_type, "KeyboardInterrupt");
    EXPECT_EQ(vm.last_error->message, "execution interrupted");
}

TEST_F(ExceptionsTest, a_return_inside_try_runs_finally_with_the_value_on_the_stack) {
    VM vm;
    TestHost host;
    Assembler code;
    uint32_t setup = code.jump(OpCode::SetupFinally);
    // Return inside the protected part does not leave at once: the value waits on the stack while
    // the finally block runs, and ResumeUnwind then completes the return. The 0 loaded after it
    // must not become the result.
    code.load_const(big(1)).op(OpCode::Return);
    code.patch(setup, code.here());
    // The finally block sees the pending return value on top of the stack.
    code.op(OpCode::DupTop).store_scope("seen").op(OpCode::ResumeUnwind).load_int(0).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(is_big(*result, 1));
    release(vm, *result);
    ASSERT_TRUE(host.find("seen").has_value());
    EXPECT_TRUE(is_big(*host.find("seen"), 1));
}

TEST_F(ExceptionsTest, a_break_taken_by_finally_continues_there) {
    VM vm;
    TestHost host;
    Assembler code;
    uint32_t setup = code.jump(OpCode::SetupFinally);
    code.op(OpCode::Break);
    code.patch(setup, code.here());
    // The block ends without ResumeUnwind, which drops the pending break and turns the run into a
    // normal one with result 5.
    code.load_int(5).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::small_int(5));
    Assembler bare;
    bare.op(OpCode::Break);
    auto broke = run(vm, host, bare.build());
    ASSERT_FALSE(broke.ok());
    EXPECT_EQ(broke.error().kind(), VMErrorKind::Break);
}

TEST_F(ExceptionsTest, an_except_handler_cuts_the_operand_and_block_stacks_back) {
    VM vm;
    TestHost host;
    Assembler code;
    code.local("a");
    code.load_const(big(1));  // below the handler: kept
    uint32_t setup = code.jump(OpCode::SetupExcept);
    // The handler was set up with one value on the stack. At the failing load there are three
    // values and an open block; going back to depth 1 drops the 2 and the 3 and leaves the 1 for
    // Halt.
    code.load_const(big(2)).load_const(big(3)).op(OpCode::PushBlock, 0).load_scope("missing");
    code.patch(setup, code.here());
    code.op(OpCode::ClearException).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(is_big(*result, 1));
    release(vm, *result);
}

TEST_F(ExceptionsTest, a_handler_deeper_than_the_stack_is_refused) {
    VM vm;
    TestHost host;
    Assembler code;
    code.load_int(1).load_int(2);
    uint32_t setup = code.jump(OpCode::SetupExcept);
    // The two pops take the stack below the depth of 2 that the handler recorded at setup. Cutting
    // back cannot restore values, so the VM reports the mismatch. Positions count instructions:
    // loads 0 and 1, setup 2, pops 3 and 4, failing load 5, handler 6.
    code.op(OpCode::PopTop).op(OpCode::PopTop).load_scope("missing");
    code.patch(setup, code.here());
    code.load_int(0).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(morvel::vm::vm_error_display(result.error()),
              "WeirdError: handler at 6 expects 2 stack values, found 0");
}

// A caller suspended below a callee, as a call leaves them.
struct TwoFrames {
    morvel::vm::FramePtr caller;
    morvel::vm::FramePtr callee;
};

TEST_F(ExceptionsTest, an_error_unwinds_to_a_handler_in_the_caller) {
    VM vm;
    TestHost host;
    Assembler caller_code("main");
    uint32_t handler = caller_code.here();
    caller_code.op(OpCode::LoadException, 0).op(OpCode::Halt);
    Assembler callee_code("f");
    // The 8 stays under the exception on the callee's stack, so unwinding has a leftover counted
    // value to release with the frame.
    callee_code.load_const(big(8)).load_const(py_eval("ValueError('deep')")).op(OpCode::Raise, 0);

    auto caller = morvel::vm::frame_new(caller_code.build());
    // The entry starts with the handler's position and ends with a flag that is true for a finally
    // handler; the zeros between are depths to cut back to.
    caller->handler_stack.push_back({handler, 0, 0, false});
    caller->stack.push(big(5));  // above the handler's depth 0: cut away when it takes the error
    vm.frames.push_back(std::move(caller));
    vm.frames.push_back(morvel::vm::frame_new(callee_code.build()));
    auto result = morvel::vm::vm_run_loop(vm, host);
    ASSERT_TRUE(result.ok()) << morvel::vm::vm_error_display(result.error());
    EXPECT_EQ(text_of(*result), "deep");
    release(vm, *result);
    EXPECT_TRUE(vm.frames.empty());
    EXPECT_EQ(vm.frame_pool.frames.size(), 2u) << "both frames went back to the pool";
}

TEST_F(ExceptionsTest, an_exit_runs_the_callers_finally_blocks_and_leaves_the_run) {
    VM vm;
    TestHost host;
    Assembler caller_code("main");
    uint32_t handler = caller_code.here();
    caller_code.load_int(1).store_scope("caller_finally").op(OpCode::ResumeUnwind).load_int(0).op(OpCode::Halt);
    uint32_t except_handler = caller_code.here();
    caller_code.load_int(2).op(OpCode::Halt);
    Assembler callee_code("f");
    callee_code.load_int(4).op(OpCode::Exit, 1);

    auto caller = morvel::vm::frame_new(caller_code.build());
    // Handlers are taken from the end of the list: the exit skips the last except entry, runs the
    // finally entry, and after ResumeUnwind skips the first except entry too before it leaves the
    // run with code 4.
    caller->handler_stack.push_back({except_handler, 0, 0, false});
    caller->handler_stack.push_back({handler, 0, 0, true});
    caller->handler_stack.push_back({except_handler, 0, 0, false});
    vm.frames.push_back(std::move(caller));
    vm.frames.push_back(morvel::vm::frame_new(callee_code.build()));
    auto result = morvel::vm::vm_run_loop(vm, host);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::Exit);
    EXPECT_EQ(result.error().exit_code(), 4);
    EXPECT_TRUE(host.find("caller_finally").has_value());
    EXPECT_TRUE(vm.frames.empty());
}

TEST_F(ExceptionsTest, an_unhandled_error_leaves_every_frame_in_the_pool) {
    VM vm;
    TestHost host;
    Assembler leaf("leaf");
    leaf.load_const(big(1)).load_scope("missing");
    CodeRef leaf_code = leaf.build();
    // The 70 frames share one code object, but each has a counted value of its own. Only the top
    // frame runs; its error then passes through the 69 below, which have no handlers.
    for (int k = 0; k < 70; ++k) {
        auto frame = morvel::vm::frame_new(leaf_code);
        frame->stack.push(big(k));
        vm.frames.push_back(std::move(frame));
    }
    auto result = morvel::vm::vm_run_loop(vm, host);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::NameError);
    EXPECT_TRUE(vm.frames.empty());
    // Of the 70 frames given back, 64 are kept and the other 6 are freed.
    EXPECT_EQ(vm.frame_pool.frames.size(), 64u) << "the pool keeps at most 64 frames";
}

TEST_F(ExceptionsTest, a_return_signal_hands_its_value_to_the_caller) {
    VM vm;
    TestHost host;
    Assembler caller_code("main");
    // The caller starts at its first instruction with the callee's 6 already on its stack, as if
    // it had just made the call.
    caller_code.load_int(1).op(OpCode::RotTwo).op(OpCode::Halt);
    Assembler callee_code("f");
    callee_code.load_const(big(6)).op(OpCode::Return);
    vm.frames.push_back(morvel::vm::frame_new(caller_code.build()));
    vm.frames.push_back(morvel::vm::frame_new(callee_code.build()));
    auto result = morvel::vm::vm_run_loop(vm, host);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(is_big(*result, 6)) << "the caller's stack [6, 1] becomes [1, 6] after RotTwo";
    release(vm, *result);
    // A discarding callee gives its value back instead.
    Assembler discarding("init");
    discarding.load_const(big(7)).op(OpCode::Return);
    Assembler resumed("main");
    // Halt on an empty stack gives nil, so a 7 in the result would show that the callee's value
    // had been pushed after all.
    resumed.op(OpCode::Halt);
    vm.frames.push_back(morvel::vm::frame_new(resumed.build()));
    auto callee = morvel::vm::frame_new(discarding.build());
    callee->discard_result = true;
    vm.frames.push_back(std::move(callee));
    auto discarded = morvel::vm::vm_run_loop(vm, host);
    ASSERT_TRUE(discarded.ok());
    EXPECT_TRUE(discarded->is_nil());
}

TEST_F(ExceptionsTest, a_frame_that_runs_off_its_end_returns_its_top_to_the_caller) {
    VM vm;
    TestHost host;
    Assembler caller_code("main");
    caller_code.op(OpCode::Halt);
    Assembler callee_code("f");
    // There is no Return: after the last instruction the value on top of the stack, 11, is handed
    // over as if it had been returned.
    callee_code.load_int(11);
    vm.frames.push_back(morvel::vm::frame_new(caller_code.build()));
    vm.frames.push_back(morvel::vm::frame_new(callee_code.build()));
    auto result = morvel::vm::vm_run_loop(vm, host);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::small_int(11));
    // An empty callee gives nil.
    Assembler empty("g");
    vm.frames.push_back(morvel::vm::frame_new(caller_code.build()));
    vm.frames.push_back(morvel::vm::frame_new(empty.build()));
    auto nothing = morvel::vm::vm_run_loop(vm, host);
    ASSERT_TRUE(nothing.ok());
    EXPECT_TRUE(nothing->is_nil());
    // No frame at all: nil.
    auto idle = morvel::vm::vm_run_loop(vm, host);
    ASSERT_TRUE(idle.ok());
    EXPECT_TRUE(idle->is_nil());
}

TEST_F(ExceptionsTest, a_declined_error_is_reported_where_it_was_raised) {
    auto missing = [](Assembler& a) { a.load_scope("missing"); };
    struct Case {
        const char* what;
        std::function<CodeRef()> build;
        // number_positions gives instruction k the position base + k, so this value names the
        // instruction that failed first: with base 100, the setup is 100 and the failing load 101.
        uint32_t raised_at;
        bool in_function;
    };
    const Case cases[] = {
        // The handler's Raise 1 sits at 110; the failed load at 101.
        {"an except clause that matches nothing",
         [&] {
             Assembler code;
             uint32_t setup = code.jump(OpCode::SetupExcept);
             missing(code);
             code.op(OpCode::PopHandler).load_int(0).op(OpCode::Halt);
             code.patch(setup, code.here());
             code.op(OpCode::CheckExcMatch, code.constant(py_text("KeyError")));
             uint32_t no_match = code.jump(OpCode::JumpIfFalse);
             code.op(OpCode::ClearException).load_int(0).op(OpCode::Halt);
             code.patch(no_match, code.here());
             code.op(OpCode::Raise, 1);
             number_positions(code, 100);
             return code.build();
         },
         101, false},
        {"a finally block that runs code before the error goes on",
         [&] {
             Assembler code;
             uint32_t setup = code.jump(OpCode::SetupFinally);
             missing(code);
             code.op(OpCode::PopHandler).load_int(0).op(OpCode::Halt);
             code.patch(setup, code.here());
             // This ResumeUnwind is the eighth instruction, position 207; the report has to say
             // 201, where the load failed.
             code.load_int(1).store_scope("ran").op(OpCode::ResumeUnwind);
             number_positions(code, 200);
             return code.build();
         },
         201, false},
        {"a caller's handler declining an error of its callee",
         [&] {
             Assembler callee("f");
             missing(callee);
             callee.op(OpCode::Return);
             number_positions(callee, 300);
             Assembler code;
             uint32_t setup = code.jump(OpCode::SetupExcept);
             make_function(code, callee.build(), "f");
             code.op(OpCode::Call, 0).op(OpCode::PopHandler).op(OpCode::Halt);
             code.patch(setup, code.here());
             // The caller's handler matches nothing and runs a store before it raises again. The
             // report must still name the callee's load at 300, not a position from 400 on, and
             // say that it was raised in a function.
             code.load_int(1).store_scope("ran").op(OpCode::Raise, 1);
             number_positions(code, 400);
             return code.build();
         },
         300, true},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        auto result = run(vm, host, c.build());
        ASSERT_FALSE(result.ok()) << c.what;
        ASSERT_TRUE(vm.last_error.has_value()) << c.what;
        // The report keeps the type NameError even where the re-raised error itself comes back as
        // a UserException.
        EXPECT_EQ(vm.last_error->error_type, "NameError") << c.what << ": " << vm.last_error->message;
        EXPECT_EQ(vm.last_error->start_byte, c.raised_at) << c.what;
        EXPECT_EQ(vm.last_error->raised_in_function, c.in_function) << c.what;
    }
}

TEST_F(ExceptionsTest, an_error_raised_inside_a_handler_is_reported_where_the_handler_raised_it) {
    VM vm;
    TestHost host;
    Assembler code;
    uint32_t setup = code.jump(OpCode::SetupExcept);
    code.load_scope("missing").op(OpCode::PopHandler).op(OpCode::Halt);
    code.patch(setup, code.here());
    // Taking the first error used up the handler, so this second failure has none and ends the
    // run.
    code.load_scope("also_missing").op(OpCode::Halt);
    number_positions(code, 500);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(vm.last_error.has_value());
    // The handler's load is the fifth instruction, after setup, load, PopHandler and Halt, which
    // gives 500 + 4 = 504. The first failure, at 501, was taken by the handler and is not the one
    // reported.
    EXPECT_EQ(vm.last_error->message, "also_missing");
    EXPECT_EQ(vm.last_error->start_byte, 504u);
}

}  // namespace
}  // namespace vm_test
