// Whole runs of compiled programs against the run loop's own limits: an interrupt from another
// thread, the memory limit, and the ownership rule that keeps the value tables flat while a long
// loop makes and drops strings, lists, big integers and complex numbers.
#include "program_rows.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace programs_test {
namespace {

using morvel::compiler::CodeRef;

CodeRef compiled(const std::string& source) {
    auto code = compile_source(source);
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error());
    return code.ok() ? *code : CodeRef();
}

// Sets the VM's interrupt flag from another thread a little after the run has started; the
// flag stays set until the dispatch loop's next check takes it, so the timing only decides
// how long the loop runs first.
class Interrupter {
public:
    explicit Interrupter(morvel::vm::VM& vm)
        : thread_([flag = vm.interrupt] {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              flag->store(true);
          }) {}
    ~Interrupter() { thread_.join(); }

private:
    std::thread thread_;
};

// "MemoryLimitExceeded: memory limit exceeded (<resident> MB / 0 MB)" and the two hint lines
// for a limit of one byte; the resident size is whatever the process has.
bool is_memory_limit_text(const std::string& text) {
    const std::string head = "MemoryLimitExceeded: memory limit exceeded (";
    const std::string tail = " MB / 0 MB)\nIncrease: morvel -o memory:0\nDisable:  morvel -o memory:0";
    if (text.size() <= head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return false;
    const std::string resident = text.substr(head.size(), text.size() - head.size() - tail.size());
    return std::all_of(resident.begin(), resident.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using RunLoopBehaviour = ProgramTest;

TEST_F(RunLoopBehaviour, InterruptStopsAnEndlessLoopAndTheVmRunsAgain) {
    morvel::vm::VM vm;
    ProgramHost host;
    CodeRef endless = compiled("n = 0\nwhile True { n = n + 1 }");
    ASSERT_TRUE(endless);
    ProgramOutcome stopped;
    {
        Interrupter interrupter(vm);
        stopped = run_code(vm, host, endless);
    }
    EXPECT_EQ(stopped.error_kind, "Interrupted");
    EXPECT_EQ(stopped.error_text, "KeyboardInterrupt");
    EXPECT_FALSE(vm.interrupt->load()) << "the check takes the request";

    // Long enough to pass several interrupt checks: a request left over would stop it.
    ProgramOutcome again = run_code(vm, host, compiled("m = 0\nfor i in range(300000) { m = m + i }\nm"));
    EXPECT_EQ(again.error_kind, "") << again.error_text;
    EXPECT_EQ(again.result, "44999850000");
}

TEST_F(RunLoopBehaviour, InterruptPassesEveryHandlerButRunsFinally) {
    morvel::vm::VM vm;
    ProgramHost host;
    CodeRef guarded = compiled(
        "caught = 0\ncleaned = 0\n"
        "try {\n  while True { caught = caught }\n} except { _ => { caught = 1 } } finally { cleaned = 1 }\n"
        "caught = 2");
    ASSERT_TRUE(guarded);
    ProgramOutcome stopped;
    {
        Interrupter interrupter(vm);
        stopped = run_code(vm, host, guarded);
    }
    EXPECT_EQ(stopped.error_kind, "Interrupted");
    const morvel::values::Value* caught = host.globals().find("caught");
    const morvel::values::Value* cleaned = host.globals().find("cleaned");
    ASSERT_TRUE(caught != nullptr && cleaned != nullptr);
    EXPECT_EQ(*caught, morvel::values::Value::small_int(0)) << "no except clause may see an interrupt";
    EXPECT_EQ(*cleaned, morvel::values::Value::small_int(1)) << "finally runs on the way out";
}

TEST_F(RunLoopBehaviour, ExceededMemoryLimitEndsALongLoop) {
    const char* loop = "n = 0\nfor i in range(1000000) { n = n + i }\nn";
    ProgramOutcome limited = run_program(loop, [](morvel::vm::VM& vm) { vm.memory_limit_bytes = 1; });
    EXPECT_EQ(limited.error_kind, "MemoryLimitExceeded");
    EXPECT_TRUE(is_memory_limit_text(limited.error_text)) << limited.error_text;

    // The same loop within the default limit, and with the check turned off.
    EXPECT_EQ(run_program(loop).result, "499999500000");
    EXPECT_EQ(run_program(loop, [](morvel::vm::VM& vm) { vm.memory_limit_bytes = 0; }).result, "499999500000");
}

TEST_F(RunLoopBehaviour, ScriptsCatchTheMemoryLimitAsMemoryError) {
    ProgramOutcome caught = run_program(
        "r = \"not caught\"\n"
        "try { for i in range(1000000) { r = i } } except { e: MemoryError => { r = \"caught\" } }\nr",
        [](morvel::vm::VM& vm) { vm.memory_limit_bytes = 1; });
    EXPECT_EQ(caught.error_kind, "") << caught.error_text;
    EXPECT_EQ(caught.result, "caught");
}

// A long run takes 200 samples of the live counts, one every kChurnSampleEvery rounds. Under the
// sanitizers it is a tenth as long (20,000 rounds, a sample every 100): a word kept by a round
// still shows as 200 samples that differ, and as a growth past the bounds below, while the
// 200,000 rounds were over a third of this binary's time there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kChurnSampleEvery = 100;
#else
constexpr int kChurnSampleEvery = 1000;
#endif
constexpr int kChurnLongRounds = 200 * kChurnSampleEvery;

// Each round makes and drops a string, a list holding a big integer, a big integer and a
// complex number; `sample_counts` is a host name, so each lookup reaches the host's hook.
std::string module_loop(int rounds) {
    return "i = 0\nkeep = 0\nwhile i < " + std::to_string(rounds) +
           " {\n"
           "  s = f\"item {i}\"\n"
           "  xs = [i, s, 2 ** 64 + i]\n"
           "  b = 2 ** 70 + i\n"
           "  z = (1 + 2j) * i\n"
           "  keep = b - 2 ** 70\n"
           "  if i % " + std::to_string(kChurnSampleEvery) + " == 0 { sample_counts }\n"
           "  i = i + 1\n"
           "}\nkeep";
}

// The same values made inside calls: frames, arguments, a closure's captured big integer and
// returned words. (The closure is made once: every function made stays in the VM's function
// table for the VM's life.)
std::string call_loop(int rounds) {
    return "make = (i) => { tuple(f\"v{i}\", 2 ** 64 + i, (1 + 1j) * i) }\n"
           "second = (t) => { t[1] - 2 ** 64 }\n"
           "adder = (k) => { (x) => { x + k } }\n"
           "add_big = adder(2 ** 80)\n"
           "keep = 0\n"
           "for i in range(" +
           std::to_string(rounds) +
           ") {\n"
           "  keep = add_big(second(make(i))) - 2 ** 80\n"
           "  if i % " + std::to_string(kChurnSampleEvery) + " == 0 { sample_counts }\n"
           "}\nkeep";
}

struct ChurnRun {
    ProgramOutcome outcome;
    std::vector<LiveCounts> samples;
    LiveCounts after_run;
};

ChurnRun run_churn(const std::string& source) {
    ChurnRun run;
    morvel::vm::VM vm;
    ProgramHost host;
    EXPECT_TRUE(host.bind_python("sample_counts", Py_None));
    host.lookup_hook = [&run](std::string_view name) {
        if (name == "sample_counts") run.samples.push_back(LiveCounts::now());
    };
    run.outcome = run_code(vm, host, compiled(source));
    run.after_run = LiveCounts::now();
    return run;
}

TEST_F(RunLoopBehaviour, LongLoopsKeepTheValueTablesFlat) {
    struct Case {
        const char* label;
        std::string (*program)(int rounds);
    };
    const Case cases[] = {{"module-level loop", module_loop}, {"loop of calls", call_loop}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LiveCounts before = LiveCounts::now();
        ChurnRun short_run = run_churn(c.program(1000));
        ChurnRun long_run = run_churn(c.program(kChurnLongRounds));
        EXPECT_EQ(short_run.outcome.result, "999") << short_run.outcome.error_text;
        EXPECT_EQ(long_run.outcome.result, std::to_string(kChurnLongRounds - 1)) << long_run.outcome.error_text;
        ASSERT_EQ(long_run.samples.size(), 200u);

        // From the second round on the scope may also hold the previous round's words (a
        // module loop writes its variables back at the back edge), so every later sample must
        // see the same tables.
        const LiveCounts& steady = long_run.samples[1];
        for (size_t i = 2; i < long_run.samples.size(); ++i) {
            ASSERT_EQ(long_run.samples[i], steady)
                << "sample " << i << ": " << describe(long_run.samples[i]) << "\nsecond: " << describe(steady);
        }
        EXPECT_LE(long_run.samples[0].handles, steady.handles);
        EXPECT_LE(long_run.samples[0].bigints, steady.bigints);
        EXPECT_EQ(long_run.after_run, short_run.after_run)
            << kChurnLongRounds << " rounds: " << describe(long_run.after_run) << "\n1,000 rounds: " << describe(short_run.after_run);
        // What a round holds is a handful of words, not a share of the rounds.
        EXPECT_LE(steady.handles - before.handles, 64u) << describe(steady);
        EXPECT_LE(steady.bigints - before.bigints, 8u) << describe(steady);
        EXPECT_LE(steady.complexes - before.complexes, 4u) << describe(steady);
        // Once both runs and their VMs are gone, nothing of theirs is left.
        EXPECT_EQ(LiveCounts::now(), before) << describe(LiveCounts::now());
    }
}

}  // namespace
}  // namespace programs_test
