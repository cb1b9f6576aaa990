// Compiled programs that call, where the VM itself must be looked at: tail calls that finish in
// one frame under a small frame-depth limit, the frame stack while they run, and the exit code
// the VM gives a code beyond 32 bits. What calls print and return is in the fixtures under
// tests/programs/functions.
#include "program_rows.h"

namespace programs_test {
namespace {

using FunctionPrograms = ProgramTest;

// The exit code the VM gives a code beyond 32 bits: the `morvel` program takes its status from
// its own exit function, not from the VM, so no fixture can show it.
TEST_F(FunctionPrograms, ExitWithACodeBeyond32BitsGivesOne) {
    expect_programs({
        {.label = "exit with a code beyond 32 bits", .source = "exit(2 ** 40)", .error_kind = "Exit",
         .error_text = "exit(1)"},
    });
}

// A tail call reuses its frame: with the VM's depth limit at 10, a million of them still
// finish, while the same recursion outside the tail position overflows the frame stack.
TEST_F(FunctionPrograms, TailCallsRunInOneFrame) {
    const ProgramRow rows[] = {
        {.label = "tail call in an else branch",
         .source = "loop = (n, acc) => { if n == 0 { acc } else { loop(n - 1, acc + 1) } }\nloop(1000000, 0)",
         .result = "1000000"},
        {.label = "tail call after return",
         .source = "loop = (n, acc) => {\n  if n == 0 { return acc }\n  return loop(n - 1, acc + n)\n}\nloop(1000000, 0)",
         .result = "500000500000"},
        {.label = "tail calls between two functions",
         .source = "is_even = (n) => { if n == 0 { True } else { is_odd(n - 1) } }\n"
                   "is_odd = (n) => { if n == 0 { False } else { is_even(n - 1) } }\ntuple(is_even(100000), is_odd(100001))",
         .result = "(True, True)"},
        {.label = "not a tail call",
         .source = "count = (n) => { if n == 0 { 0 } else { 1 + count(n - 1) } }\ncount(1000000)",
         .error_kind = "FrameOverflow", .error_text = "WeirdError: VM frame stack overflow"},
        {.label = "an overflow passes every handler but runs finally",
         .source = "count = (n) => { if n == 0 { 0 } else { 1 + count(n - 1) } }\n"
                   "try { count(50) } except { _ => { print(\"caught\") } } finally { print(\"fin\") }",
         .output = {"fin"}, .error_kind = "FrameOverflow", .error_text = "WeirdError: VM frame stack overflow"},
    };
    for (const ProgramRow& row : rows) {
        auto code = compile_source(row.source);
        ASSERT_TRUE(code.ok()) << code.error();
        morvel::vm::VM vm;
        vm.frame_depth_limit = 10;
        ProgramHost host;
        ProgramOutcome outcome = run_code(vm, host, *code);
        SCOPED_TRACE(row.label);
        EXPECT_EQ(outcome.error_kind, row.error_kind) << outcome.error_text;
        EXPECT_EQ(outcome.error_text, row.error_text);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.output, row.output);
        EXPECT_EQ(vm.frames.size(), 0u) << "a finished run leaves no frame behind";
    }
}

// The frame stack seen from inside the loop: a host name looked up on every round reports
// its depth.
TEST_F(FunctionPrograms, TailCallDepthStaysFlatWhileRunning) {
    auto code = compile_source(
        "loop = (n) => {\n  if n % 1000 == 0 { depth_probe }\n  if n == 0 { \"done\" } else { loop(n - 1) }\n}\n"
        "loop(100000)");
    ASSERT_TRUE(code.ok()) << code.error();
    morvel::vm::VM vm;
    vm.frame_depth_limit = 10;
    ProgramHost host;
    ASSERT_TRUE(host.bind_python("depth_probe", Py_None));
    std::vector<size_t> depths;
    host.lookup_hook = [&](std::string_view name) {
        if (name == "depth_probe") depths.push_back(vm.frames.size());
    };
    ProgramOutcome outcome = run_code(vm, host, *code);
    EXPECT_EQ(outcome.result, "done") << outcome.error_text;
    ASSERT_EQ(depths.size(), 101u);
    for (size_t depth : depths) EXPECT_EQ(depth, depths.front());
    EXPECT_LE(depths.front(), 1u) << "only the module frame waits below the loop";
}

}  // namespace
}  // namespace programs_test
