// The run loop's periodic checks (interrupt flag, Python's pending signals, memory limit), the
// trace and profile hooks, the debugger's pauses, and the explanation a failed run leaves.
#include "vm_test_support.h"

#include "python/ref.h"
#include "runtime/python_values.h"

#include <atomic>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vm_test {
namespace {

using morvel::vm::VM;

// Assembles small programs, runs them on a VM against a host that receives their global stores,
// and compares what the run leaves behind: the result or error, instruction_count, last_error, the
// interrupt flag and the debugger's recorded calls. The periodic check falls on multiples of
// 65,536 in the VM's own instruction count, so a test about it either loops long enough to cross
// one or presets the count. State outside the VM, such as Python signal handlers and the thread
// context, is put back by scoped objects. Results that hold counted values are released by the
// test itself.
class RunLoopTest : public CountedTest {};

// A loop that stores its counter to the scope name "counter" on every round, up to `rounds`.
CodeRef counting_loop(int64_t rounds) {
    Assembler code;
    uint32_t i = code.local("i");
    uint32_t end = code.local("end");
    code.load_int(0).store_local("i").load_int(rounds).store_local("end");
    // The four instructions before this give header = 4. The body ends at index 7, so the exit is
    // 8 and the distance patched into ForRangeInt below is 8 - 4 = 4.
    uint32_t header = code.here();
    uint32_t loop = code.jump(OpCode::ForRangeInt);
    code.load_local("i").store_scope("counter");
    // The low 16 bits carry the absolute index of the header to go back to, while ForRangeInt's
    // low bits carry a forward distance. The slot of i sits in the top byte of both.
    code.op(OpCode::ForRangeStep, (i << 24) | (1u << 16) | header);
    code.patch(loop, (i << 24) | (end << 16) | (code.here() - header));
    // The loop never produces -1 itself, so a result of -1 shows that the run reached its Halt.
    code.load_int(-1).op(OpCode::Halt);
    return code.build();
}

// Counts the stores it receives, readable from another thread.
class CountingHost : public TestHost {
public:
    morvel::Result<void, VMError> set_global(std::string_view name, Value value) override {
        // Relaxed order is enough because the count publishes no other data; the watching thread
        // merely needs to see it grow.
        rounds.fetch_add(1, std::memory_order_relaxed);
        return TestHost::set_global(name, value);
    }
    std::atomic<uint64_t> rounds{0};
};

TEST_F(RunLoopTest, another_thread_interrupts_a_long_loop) {
    VM vm;
    CountingHost host;
    host.record_stores = false;
    // The thread below captures its own copy of the shared pointer, so the flag stays alive for it
    // independently of the VM.
    std::shared_ptr<std::atomic<bool>> flag = vm.interrupt;
    std::thread stopper([&host, flag] {
        while (host.rounds.load(std::memory_order_relaxed) < 1'000'000) std::this_thread::yield();
        // Set after a million stores have been seen, which proves that the loop was well under way
        // and that the flag was not simply up before the run began.
        flag->store(true);
    });
    // 2^40 rounds are far more than a test could wait for, so a run that returns here was stopped
    // from outside.
    auto result = run(vm, host, counting_loop(int64_t{1} << 40));
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    stopper.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::Interrupted);
    EXPECT_GE(host.rounds.load(), 1'000'000u);
    EXPECT_TRUE(vm.frames.empty());
    EXPECT_FALSE(flag->load()) << "the check clears the request";
    // The VM runs again afterwards.
    auto again = run(vm, host, counting_loop(3));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, Value::small_int(-1));
}

TEST_F(RunLoopTest, the_checks_fall_on_every_65536th_instruction_of_the_vm) {
    struct Case {
        // The check looks at the count including the current instruction. From 65,534 the Nop is
        // number 65,535 and the Halt number 65,536, so the Halt is stopped; from 65,533 the Halt
        // is number 65,535 and the run ends normally.
        uint64_t counted_before;
        bool interrupted;
    };
    // Nop then Halt: instructions counted_before + 1 and counted_before + 2.
    const Case cases[] = {{65'533, false}, {65'534, true}, {65'535, true}, {131'070, true}, {0, false}};
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        // The count belongs to the VM and carries on from one run to the next, so presetting it
        // places the check without executing 65,536 instructions.
        vm.instruction_count = c.counted_before;
        vm.interrupt->store(true);
        Assembler code;
        code.op(OpCode::Nop).op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        EXPECT_EQ(!result.ok(), c.interrupted) << c.counted_before;
        // A request that no check reached stays raised; it is the check that clears it.
        EXPECT_EQ(vm.interrupt->load(), !c.interrupted) << c.counted_before;
    }
}

// Puts a Python handler on a signal for the life of the object, the previous one back after.
class PythonSignalHandler {
public:
    // Runs a small Python script that installs the handler and keeps the old one under the name
    // `previous`. `handler` is pasted in as an expression, so it may name anything in the signal
    // module or the raise_value_error function defined just above it. Python accepts signal.signal
    // only on the main thread, so the object must be created and destroyed there.
    PythonSignalHandler(int signal, const char* handler) : signal_(signal) {
        scope_ = morvel::py::Ref::steal(PyDict_New());
        // The import statement finds its machinery through __builtins__, which a bare dictionary
        // lacks. PyEval_GetBuiltins gives a borrowed reference and the dictionary takes its own.
        PyDict_SetItemString(scope_.get(), "__builtins__", PyEval_GetBuiltins());
        const std::string statements = "import signal\n"
                                       "def raise_value_error(signum, frame): raise ValueError('late')\n"
                                       "previous = signal.signal(" + std::to_string(signal) + ", " + handler + ")\n";
        morvel::py::Ref done = morvel::py::Ref::steal(
            PyRun_String(statements.c_str(), Py_file_input, scope_.get(), scope_.get()));
        // PyErr_Print also clears the error, so a failed installation does not leave an exception
        // pending for later Python calls.
        if (!done) PyErr_Print();
        installed_ = static_cast<bool>(done);
    }
    ~PythonSignalHandler() {
        // If the script failed, `previous` may never have been bound, so there is nothing to put
        // back.
        if (!installed_) return;
        morvel::py::Ref done = morvel::py::Ref::steal(PyRun_String(
            ("signal.signal(" + std::to_string(signal_) + ", previous)").c_str(), Py_eval_input, scope_.get(),
            scope_.get()));
        if (!done) PyErr_Print();
    }
    // A copy would restore the previous handler a second time, possibly after another one had been
    // installed.
    PythonSignalHandler(const PythonSignalHandler&) = delete;
    PythonSignalHandler& operator=(const PythonSignalHandler&) = delete;

    bool installed() const { return installed_; }

private:
    int signal_;
    bool installed_ = false;
    // Kept for the whole life of the object because the destructor reads `signal` and `previous`
    // from it.
    morvel::py::Ref scope_;
};

// A signal Python handles, arriving while a loop runs that never calls into Python, is served at
// the next periodic check: Ctrl-C becomes the VM's interrupt, another handler's exception its
// mapped kind. A loop that runs to its end (no check served it) fails the test instead of hanging.
TEST_F(RunLoopTest, a_pending_python_signal_is_served_at_the_periodic_check) {
    struct Case {
        int signal;
        const char* handler;
        VMErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {SIGINT, "signal.default_int_handler", VMErrorKind::Interrupted, ""},
        {SIGUSR1, "raise_value_error", VMErrorKind::ValueError, "late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        // Declared inside the loop so that one case's handler is gone before the next case
        // installs its own.
        PythonSignalHandler handler(c.signal, c.handler);
        ASSERT_TRUE(handler.installed());
        VM vm;
        CountingHost host;
        host.record_stores = false;
        // Marks the signal as pending without running its handler; that happens when the
        // interpreter is next asked to check signals. Python ignores the call for a signal it does
        // not handle, which is why the installation is asserted first.
        ASSERT_EQ(PyErr_SetInterruptEx(c.signal), 0);
        // A round takes at least three instructions, so 200,000 rounds cross at least nine checks,
        // and the first comes before round 21,846.
        auto result = run(vm, host, counting_loop(200'000));
        ASSERT_FALSE(result.ok()) << "the signal was never served";
        EXPECT_EQ(result.error().kind(), c.kind) << morvel::vm::vm_error_debug(result.error());
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_LT(host.rounds.load(), 65'536u) << "served at the first check";
        // The handler's exception must have been moved into the VM's error; left pending, it would
        // surface in some unrelated Python call.
        EXPECT_EQ(PyErr_Occurred(), nullptr);
        EXPECT_FALSE(vm.interrupt->load());
        // Served once: the next run is not stopped by the same signal.
        auto again = run(vm, host, counting_loop(70'000));
        // 70,000 rounds are at least 210,000 instructions, enough to cross three more checks that
        // would serve a signal still pending.
        EXPECT_TRUE(again.ok());
    }
}

TEST_F(RunLoopTest, a_resident_size_over_the_limit_fails_the_run_and_scripts_can_catch_it) {
    // Without a reading of the resident size there is nothing to compare with the limit, and the
    // endless loop below would never stop.
    ASSERT_TRUE(morvel::vm::resident_memory_bytes().has_value());
    VM vm;
    TestHost host;
    EXPECT_EQ(vm.memory_limit_bytes, 2'147'483'648u);
    // One MB is less than a process with a Python interpreter occupies, so the first check already
    // finds the limit exceeded.
    vm.memory_limit_bytes = 1024 * 1024;
    Assembler spin;
    uint32_t top = spin.here();
    // The instruction jumps to itself, so nothing but a periodic check can end this run.
    spin.op(OpCode::Jump, top);
    auto result = run(vm, host, spin.build());
    ASSERT_FALSE(result.ok());
    ASSERT_EQ(result.error().kind(), VMErrorKind::MemoryLimitExceeded);
    const std::string& message = result.error().message();
    EXPECT_TRUE(message.starts_with("memory limit exceeded (")) << message;
    // The measured size varies from run to run, so just the text around it is compared. With a
    // limit of 1 MB the suggested setting is 2.
    EXPECT_TRUE(message.ends_with(" MB / 1 MB)\nIncrease: morvel -o memory:2\nDisable:  morvel -o memory:0")) << message;
    ASSERT_TRUE(vm.last_error.has_value());
    EXPECT_EQ(vm.last_error->error_type, "MemoryError");

    // Inside try, an except handler sees a MemoryError record.
    Assembler guarded;
    uint32_t setup = guarded.jump(OpCode::SetupExcept);
    uint32_t loop = guarded.here();
    guarded.op(OpCode::Jump, loop);
    // The handler starts right after the endless jump, so it can be entered only through the
    // exception.
    guarded.patch(setup, guarded.here());
    guarded.op(OpCode::CheckExcMatch, guarded.constant(py_text("MemoryError")));
    // Halt returns the verdict of the match. The handler is two instructions long and ends long
    // before the next check could fail the run again.
    guarded.op(OpCode::Halt);
    auto caught = run(vm, host, guarded.build());
    ASSERT_TRUE(caught.ok());
    EXPECT_EQ(*caught, Value::boolean(true));
    EXPECT_FALSE(vm.last_error.has_value()) << "a run that succeeds clears the last error";

    // Limit 0: no check at all.
    vm.memory_limit_bytes = 0;
    // The loop crosses several checks, the first of which would have failed the run under the
    // limit of 1 MB.
    auto unlimited = run(vm, host, counting_loop(70'000));
    EXPECT_TRUE(unlimited.ok());
}

TEST_F(RunLoopTest, a_failed_run_explains_itself) {
    VM vm;
    TestHost host;
    // A leftover record that the run must clear; otherwise it would show up in the explanation of
    // an error it has nothing to do with.
    vm.call_stack.push_back({"outer", 4});
    Assembler code;
    code.load_int(1).load_scope("nothing_here").op(OpCode::Halt);
    // One source position per instruction: the failing name lookup is the second, so the error
    // must report 17 and not 3 or 20.
    code.positions({3, 17, 20});
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(vm.last_error.has_value());
    EXPECT_EQ(vm.last_error->error_type, "NameError");
    EXPECT_EQ(vm.last_error->message, "nothing_here");
    EXPECT_EQ(vm.last_error->start_byte, 17u);
    EXPECT_TRUE(vm.last_error->call_stack.empty()) << "every run starts with an empty call stack";
}

TEST_F(RunLoopTest, the_error_context_of_each_variant) {
    struct Case {
        VMError error;
        // The name a script would use for the error. The VM's own stack faults come out as
        // RuntimeError, with the prefix \"WeirdError: \" in the message.
        const char* type;
        const char* message;
    };
    const Case cases[] = {
        {VMError::stack_underflow(), "RuntimeError", "WeirdError: VM stack underflow"},
        {VMError::frame_overflow(), "RuntimeError", "WeirdError: VM frame stack overflow"},
        {VMError::key_error("k"), "KeyError", "k"},
        {VMError::memory_limit("m"), "MemoryError", "m"},
        {VMError::user_exception({"Mine", "why", {"Mine", "Exception"}}), "Mine", "why"},
        {VMError::interrupted(), "KeyboardInterrupt", "execution interrupted"},
    };
    for (const Case& c : cases) {
        VM vm;
        vm.call_stack.push_back({"f", 9});
        vm.position = 12;
        // Called directly and not through run, which would have emptied the call stack and moved
        // the position set up above.
        morvel::vm::record_error_context(vm, c.error);
        ASSERT_TRUE(vm.last_error.has_value()) << c.type;
        EXPECT_EQ(vm.last_error->error_type, c.type);
        EXPECT_EQ(vm.last_error->message, c.message);
        EXPECT_EQ(vm.last_error->call_stack, (std::vector<std::pair<std::string, uint32_t>>{{"f", 9}}));
        EXPECT_EQ(vm.last_error->start_byte, 12u);
    }
    VM vm;
    morvel::vm::record_error_context(vm, VMError::key_error("first"));
    // Exit, break, continue and return travel as VMError values too, but they are control flow and
    // not failures, so recording them must leave the earlier KeyError in place.
    for (const VMError& signal : {VMError::exit(0), VMError::break_signal(), VMError::continue_signal(),
                                  VMError::return_value(Value::nil())}) {
        morvel::vm::record_error_context(vm, signal);
        EXPECT_EQ(vm.last_error->message, "first") << "signals keep what was there";
    }
}

TEST_F(RunLoopTest, trace_lines_and_profile_counts) {
    VM vm;
    TestHost host;
    vm.trace = true;
    vm.profile = true;
    Assembler code;
    code.op(OpCode::LoadConst, 3).op(OpCode::Nop).op(OpCode::Nop).op(OpCode::Halt);
    // Trace lines go to stderr. The capture spans the run alone, so the text can be compared
    // whole.
    testing::internal::CaptureStderr();
    auto result = run(vm, host, code.build());
    std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ok());
    // Each line is written before its instruction runs: LoadConst shows a stack length of 0, and
    // its value appears in the next line's 1.
    EXPECT_EQ(trace,
              "[TRACE] ip=0 LoadConst arg=3 stack_len=0\n"
              "[TRACE] ip=1 Nop arg=0 stack_len=1\n"
              "[TRACE] ip=2 Nop arg=0 stack_len=1\n"
              "[TRACE] ip=3 Halt arg=0 stack_len=1\n");
    // The counts are kept per opcode. The four instructions add up as 1 + 2 + 1, and an opcode
    // that did not run stays at 0.
    EXPECT_EQ(vm.profile_counts[39], 1u);
    EXPECT_EQ(vm.profile_counts[30], 2u);
    EXPECT_EQ(vm.profile_counts[86], 1u);
    EXPECT_EQ(vm.profile_counts[40], 0u);
}

// With a hook on, the groups of the run form run member by member through the loop's attention
// road, which reads each instruction's byte again after its checks: the trace must name the
// public members in order, and the result and the instruction count must be the unhooked run's.
TEST_F(RunLoopTest, a_traced_run_names_each_member_of_a_group_and_counts_as_the_plain_run) {
    // Each call assembles the program anew, so the plain and the traced run share no code object.
    auto build = [] {
        Assembler code;
        code.load_int(0).store_local("i");
        const uint32_t header = code.here();
        // i < 3, then the jump out: one compare-and-jump group of the run form.
        code.load_local("i").load_int(3).op(OpCode::Lt);
        const uint32_t leave = code.jump(OpCode::JumpIfFalse);
        // i = i + 1: one add-and-store group.
        code.load_local("i").load_int(1).op(OpCode::Add).store_local("i");
        code.op(OpCode::Jump, header);
        // The exit lies behind the back jump, so the final load of i runs once, after the failed
        // test.
        code.patch(leave, code.here());
        code.load_local("i").op(OpCode::Halt);
        return code.build();
    };
    std::vector<std::string> expected = {"LoadConst", "StoreLocal"};
    const std::vector<std::string> test = {"LoadLocal", "LoadConst", "Lt", "JumpIfFalse"};
    const std::vector<std::string> body = {"LoadLocal", "LoadConst", "Add", "StoreLocal", "Jump"};
    // The test passes for i = 0, 1 and 2. The fourth test, 3 < 3, fails and is added after the
    // loop without a body.
    for (int round = 0; round < 3; ++round) {
        expected.insert(expected.end(), test.begin(), test.end());
        expected.insert(expected.end(), body.begin(), body.end());
    }
    expected.insert(expected.end(), test.begin(), test.end());
    expected.insert(expected.end(), {"LoadLocal", "Halt"});

    VM plain_vm;
    TestHost plain_host;
    auto plain = run(plain_vm, plain_host, build());
    ASSERT_TRUE(plain.ok());

    VM traced_vm;
    TestHost traced_host;
    traced_vm.trace = true;
    testing::internal::CaptureStderr();
    auto traced = run(traced_vm, traced_host, build());
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(traced.ok());

    std::vector<std::string> names;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, at, name;
        // A trace line begins with the tag, the ip and then the opcode name, so the third word is
        // the one to keep.
        words >> tag >> at >> name;
        names.push_back(name);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(*traced, *plain);
    EXPECT_EQ(plain->as_int(), 3);
    EXPECT_EQ(traced_vm.instruction_count, plain_vm.instruction_count);
    // Two instructions before the loop, three rounds of 4 + 5, the last test of 4 and two at the
    // end make 35. The plain run must count the same although it executes groups in one step.
    EXPECT_EQ(plain_vm.instruction_count, expected.size());
}

TEST_F(RunLoopTest, halt_reports_the_values_left_under_the_result) {
    VM vm;
    TestHost host;
    Assembler three;
    three.load_int(1).load_int(2).load_int(3).op(OpCode::Halt);
    auto top = run(vm, host, three.build());
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(*top, Value::small_int(3));
    // Halt takes the 3 as the result, which leaves the 1 and the 2 beneath it.
    EXPECT_EQ(vm.halt_stack_depth, 2u);

    Assembler one;
    one.load_int(7).op(OpCode::Halt);
    ASSERT_TRUE(run(vm, host, one.build()).ok());
    EXPECT_EQ(vm.halt_stack_depth, 0u);

    // A run that fails before its Halt reports nothing left over from the run before it.
    ASSERT_TRUE(run(vm, host, three.build()).ok());
    Assembler failing;
    // The 9 still lies on the stack when 1 // 0 fails, and the run before this one left a depth of
    // 2. Neither may show in halt_stack_depth, which has to be 0 again.
    failing.load_int(9).load_int(1).load_int(0).op(OpCode::FloorDiv).op(OpCode::Halt);
    auto failed = run(vm, host, failing.build());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), VMErrorKind::ZeroDivisionError);
    EXPECT_EQ(vm.halt_stack_depth, 0u);
}

TEST_F(RunLoopTest, blocks_give_locals_back_and_scoped_blocks_remove_new_names) {
    VM vm;
    TestHost host;
    Assembler code("f");
    for (const char* name : {"a", "b", "c", "d"}) code.local(name);
    code.params(4);
    // The operand of PushBlock is the first slot the block covers, here 2, so c and d are saved.
    // The 9 written to d inside the block gives way to the argument 4 at PopBlock.
    code.op(OpCode::PushBlock, 2).load_int(9).store_local("d").op(OpCode::PopBlock, 0).load_local("d").op(OpCode::Halt);
    auto result = run(vm, host, code.build(),
                      {Value::small_int(1), Value::small_int(2), Value::small_int(3), Value::small_int(4)});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::small_int(4));

    // A struct kept only by local d survives the block; the one that replaced it inside is freed.
    morvel::values::StructRegistry& registry = vm.structs();
    uint32_t type = morvel::values::struct_registry_add_type(registry, morvel::values::StructType("S", {"v"}));
    // The fields hold big integers so that freeing a struct also has to free its field; one left
    // behind would show in the fixture's counts.
    auto first = morvel::values::struct_registry_alloc(registry, type, {big(1)});
    auto second = morvel::values::struct_registry_alloc(registry, type, {big(2)});
    Assembler structs("g");
    for (const char* name : {"a", "b", "c", "d", "e"}) structs.local(name);
    structs.params(5);
    // The store drops d's hold on the first struct, which then lives on through the value the
    // block saved. PopBlock must put that value back and let go of the second struct.
    structs.op(OpCode::PushBlock, 2).load_local("e").store_local("d").op(OpCode::PopBlock, 0);
    structs.load_local("d").op(OpCode::Halt);
    auto kept = run(vm, host, structs.build(),
                    {Value::nil(), Value::nil(), Value::nil(), Value::struct_slot(*first), Value::struct_slot(*second)});
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, Value::struct_slot(*first));
    EXPECT_EQ(morvel::values::struct_registry_live_count(registry), 1u);
    // The result is the last holder of the first struct, so releasing it brings the live count
    // from 1 to 0.
    release(vm, *kept);
    EXPECT_EQ(morvel::values::struct_registry_live_count(registry), 0u);

    // Scoped: a name bound before the block stays, one the block introduced goes from the name map
    // and the host; a name never bound is not deleted.
    Assembler scoped;
    scoped.local("old");
    uint32_t first_slot = scoped.local("fresh");
    scoped.local("never");
    scoped.load_int(1).store_scope("old");
    // The high bit marks the block as scoped, and the remaining bits still give the first slot,
    // here 1. So `old` in slot 0 lies outside the block, while `fresh` and `never` lie inside it.
    scoped.op(OpCode::PushBlock, first_slot | 0x80000000u).load_int(2).store_scope("fresh").load_int(3).store_scope("old");
    scoped.op(OpCode::PopBlock, 1).op(OpCode::Halt);
    TestHost scoped_host;
    auto done = run(vm, scoped_host, scoped.build());
    ASSERT_TRUE(done.ok());
    EXPECT_FALSE(vm.vm_globals.contains("fresh"));
    EXPECT_FALSE(scoped_host.find("fresh").has_value());
    // The exact list matters: `never` is in the block's range too, but was not bound, so the host
    // must not be asked to delete it.
    EXPECT_EQ(scoped_host.deletes, (std::vector<std::string>{"fresh"}));
    // The block does not undo assignments to outer names: `old` was 1 before it and keeps the 3
    // written inside.
    EXPECT_EQ(*vm.vm_globals.find("old"), Value::small_int(3));
}

// A debug callback in Python that records its calls and answers from a list.
class Debugger {
public:
    // `answers` is the text of a Python list. Each pause takes the next item from its front, and
    // once the list is empty the callback answers 1, so \"[]\" always continues. The answer
    // 'raise' makes the callback throw instead.
    explicit Debugger(const char* answers) {
        globals_ = morvel::py::Ref::steal(PyDict_New());
        std::string source = std::string("calls = []\nanswers = ") + answers +
                             "\n"
                             "def callback(position, names, stack):\n"
                             "    calls.append((position, sorted(names.items()), stack))\n"
                             "    answer = answers.pop(0) if answers else 1\n"
                             "    if answer == 'raise':\n"
                             "        raise ValueError('stop here')\n"
                             "    return answer\n";
        PyObject* done = PyRun_String(source.c_str(), Py_file_input, globals_.get(), globals_.get());
        // GoogleTest does not allow its ASSERT macros in a constructor, so a broken script is
        // reported here without stopping the test.
        EXPECT_NE(done, nullptr);
        Py_XDECREF(done);
    }
    // PyDict_GetItemString returns a borrowed reference that the dictionary still owns, so the Ref
    // must not be made with steal.
    morvel::py::Ref callback() const { return morvel::py::Ref::borrow(PyDict_GetItemString(globals_.get(), "callback")); }
    std::string calls() const {
        PyObject* calls = PyDict_GetItemString(globals_.get(), "calls");
        return calls != nullptr ? morvel::vm::python_str_or_empty(calls) : "";
    }

private:
    morvel::py::Ref globals_;
};

TEST_F(RunLoopTest, breakpoints_pause_once_per_position) {
    VM vm;
    TestHost host;
    Debugger debugger("[]");
    vm.debug_callback = debugger.callback();
    Assembler code;
    code.local("x");
    code.load_int(5).store_local("x");
    code.op(OpCode::Breakpoint).op(OpCode::Breakpoint).op(OpCode::Nop).op(OpCode::Breakpoint).op(OpCode::Halt);
    // The two adjacent breakpoints share position 10 and pause once. The Nop at 20 moves the
    // position away, so the third breakpoint, at 10 again, pauses a second time.
    code.positions({1, 1, 10, 10, 20, 10, 30});
    ASSERT_TRUE(run(vm, host, code.build()).ok());
    EXPECT_EQ(debugger.calls(), "[(10, [('x', 5)], []), (10, [('x', 5)], [])]");
}

TEST_F(RunLoopTest, debugger_answers_set_the_step_mode) {
    struct Case {
        const char* answers;
        morvel::vm::StepMode mode;
        // With \"[2, 2, 2]\" the pauses fall on the Breakpoint, both Nops and the load. The fourth
        // finds the list empty and answers 1, so PopTop and Halt run without a pause.
        size_t pauses;
    };
    const Case cases[] = {
        // Step into pauses before every instruction until an answer of 1 (continue).
        {"[2, 2, 2]", morvel::vm::StepMode::Continue, 4},
        {"[7]", morvel::vm::StepMode::None, 1},
        {"['go']", morvel::vm::StepMode::Continue, 1},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Debugger debugger(c.answers);
        vm.debug_callback = debugger.callback();
        Assembler code;
        code.op(OpCode::Breakpoint).op(OpCode::Nop).op(OpCode::Nop).load_int(1).op(OpCode::PopTop).op(OpCode::Halt);
        // Every instruction has its own position, so no pause is skipped for repeating the one
        // before it.
        code.positions({0, 1, 2, 3, 4, 5});
        ASSERT_TRUE(run(vm, host, code.build()).ok()) << c.answers;
        EXPECT_EQ(vm.step_mode, c.mode) << c.answers;
        std::string calls = debugger.calls();
        size_t count = 0;
        // Each recorded call is one tuple. The program has no locals and no calls, so no other
        // parenthesis can appear in the text.
        for (char ch : calls) count += ch == '(' ? 1 : 0;
        EXPECT_EQ(count, c.pauses) << c.answers << " " << calls;
    }
}

TEST_F(RunLoopTest, a_raising_debugger_fails_the_instruction_it_paused_at) {
    VM vm;
    TestHost host;
    Debugger debugger("['raise']");
    vm.debug_callback = debugger.callback();
    Assembler code;
    uint32_t setup = code.jump(OpCode::SetupExcept);
    // If the callback's exception were lost, this path would return 0 instead of reaching the
    // handler.
    code.op(OpCode::Breakpoint).load_int(0).op(OpCode::Halt);
    code.patch(setup, code.here());
    code.op(OpCode::LoadException, 0).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok()) << "a handler around the paused instruction catches it";
    EXPECT_EQ(text_of(*result), "stop here");
    release(vm, *result);
}

}  // namespace
}  // namespace vm_test

namespace vm_test {
namespace {

TEST_F(RunLoopTest, a_run_leaves_its_struct_registry_current_and_puts_the_symbol_table_back) {
    morvel::values::SymbolTable outer_symbols;
    morvel::values::VmThreadContext outer;
    outer.symbols = &outer_symbols;
    morvel::values::VmContextScope scope(outer);
    {
        // The VM lives in an inner block so that its destruction can be observed while the outer
        // context is still in place.
        morvel::vm::VM vm;
        TestHost host;
        Assembler code;
        code.op(OpCode::Halt);
        ASSERT_TRUE(run(vm, host, code.build()).ok());
        EXPECT_EQ(morvel::values::vm_thread_context().symbols, &outer_symbols);
        // Unlike the symbol table, the struct registry is not put back after the run: it stays
        // current until the VM is destroyed.
        EXPECT_EQ(morvel::values::vm_thread_context().structs, vm.struct_registry.get());
    }
    EXPECT_EQ(morvel::values::vm_thread_context().structs, nullptr) << "a VM that goes forgets its tables";
    EXPECT_EQ(morvel::values::vm_thread_context().symbols, &outer_symbols);
}

}  // namespace
}  // namespace vm_test

namespace vm_test {
namespace {

TEST_F(RunLoopTest, a_pause_comes_before_its_instruction_runs) {
    VM vm;
    TestHost host;
    Debugger debugger("[]");
    vm.debug_callback = debugger.callback();
    // The program contains no Breakpoint instruction; the pause comes from the source position 5,
    // which belongs to the store.
    vm.breakpoints.insert(5);
    Assembler code;
    code.local("x");
    code.load_int(7).store_local("x").op(OpCode::Halt);
    code.positions({0, 5, 9});
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    // Stopped at the store: the value is on the stack, the local not yet written.
    EXPECT_EQ(debugger.calls(), "[(5, [('x', None)], [])]");
}

}  // namespace
}  // namespace vm_test
