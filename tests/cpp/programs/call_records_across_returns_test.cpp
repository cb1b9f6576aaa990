// The call records a failed run reports, when frames started by every road (plain calls,
// keyword calls, calls filling defaults, closures, tail calls) end by the plain
// return, and when a caught error left a callee's record behind: the frame that took the error
// and every caller above a left record return by the general road, which takes the newest
// record whatever it names.
#include "program_rows.h"

#include <string>
#include <utility>
#include <vector>

namespace programs_test {
namespace {

using CallRecordPrograms = ProgramTest;
using Names = std::vector<std::string>;

struct RecordRow {
    const char* label;
    const char* source;
    Names names;  // the failed run's call records, outermost first
    std::vector<std::string> output = {};
};

TEST_F(CallRecordPrograms, RecordsNameTheFunctionsOnTheWayToTheError) {
    const RecordRow rows[] = {
        {.label = "plain, keyword and default calls nest, every level returns once before failing",
         .source = "inner = (n, fail, step = 1) => {\n"
                   "  if n == 0 {\n    if fail { return missing }\n    return 0\n  }\n  1 + inner(n - step, fail)\n}\n"
                   "middle = (n, fail) => { 1 + inner(n = n, fail = fail, step = 1) }\n"
                   "outer = (n) => {\n  t = middle(n, False)\n  t + middle(n, True)\n}\n"
                   "outer(2)",
         .names = {"outer", "middle", "inner", "inner", "inner"}},
        {.label = "closures made at every level between plain calls",
         .source = "make = (k) => {\n  (n) => {\n    if n == 0 { return missing }\n    k + make(k + 1)(n - 1)\n  }\n}\n"
                   "start = (n) => { 1 + make(1)(n) }\n"
                   "start(2)",
         .names = {"start", "<lambda>", "<lambda>", "<lambda>"}},
        {.label = "a caught error leaves the callee's record; the catcher's return takes it, leaving its own",
         .source = "fails = () => { [1][3] }\n"
                   "plain = (x) => { x + 1 }\n"
                   "catcher = () => {\n  try { fails() } except { _ => { print(\"caught\") } }\n  plain(1)\n}\n"
                   "outer = () => {\n  catcher()\n  plain(2)\n  missing\n}\n"
                   "outer()",
         .names = {"outer", "catcher"},
         .output = {"caught"}},
        {.label = "finally blocks between the frames, the error crossing them",
         .source = "down = (n) => {\n  if n == 0 { return missing }\n"
                   "  try { down(n - 1) } finally { print(f\"finally {n}\") }\n}\n"
                   "down(3)",
         .names = {"down", "down", "down", "down"},
         .output = {"finally 1", "finally 2", "finally 3"}},
        {.label = "a tail call keeps one record per frame",
         .source = "last = (n) => {\n  if n == 0 { return missing }\n  last(n - 1)\n}\n"
                   "first = (n) => { return last(n) }\n"
                   "first(3)",
         .names = {"first"}},
    };
    for (const RecordRow& row : rows) {
        SCOPED_TRACE(row.label);
        auto code = compile_source(row.source);
        ASSERT_TRUE(code.ok()) << code.error();
        morvel::vm::VM vm;
        ProgramHost host;
        ProgramOutcome outcome = run_code(vm, host, *code);
        EXPECT_EQ(outcome.error_kind, "NameError") << outcome.error_text;
        EXPECT_EQ(outcome.output, row.output);
        ASSERT_TRUE(vm.last_error.has_value());
        Names names;
        for (const auto& [name, start] : vm.last_error->call_stack) names.push_back(name);
        EXPECT_EQ(names, row.names);
        EXPECT_TRUE(vm.frames.empty());
        EXPECT_EQ(vm.frame_pool.arena.top(), nullptr) << "every frame left the arena";
    }
}

// The same program succeeds after the roads above, with every frame back in the pool and the
// arena empty, and a second run on the same VM reuses those frames cleanly.
TEST_F(CallRecordPrograms, FramesFromEveryRoadComeBackAndAreReused) {
    auto code = compile_source(
        "inner = (n, step = 1) => {\n  if n == 0 { return 0 }\n  1 + inner(n - step)\n}\n"
        "catcher = () => { try { [1][3] } except { _ => { 0 } } }\n"
        "get = (v) => { v + catcher() }\n"
        "total = 0\ni = 0\n"
        "while i < 50 {\n  total = total + inner(i, step = 1) + inner(2) + get(i)\n  i = i + 1\n}\n"
        "total");
    ASSERT_TRUE(code.ok()) << code.error();
    morvel::vm::VM vm;
    ProgramHost host;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ProgramOutcome outcome = run_code(vm, host, *code);
        EXPECT_EQ(outcome.error_kind, "") << outcome.error_text;
        // sum(i) + 2 * 50 + sum(i) for i < 50
        EXPECT_EQ(outcome.result, "2550");
        EXPECT_TRUE(vm.frames.empty());
        EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
        EXPECT_GT(vm.frame_pool.frames.size(), 0u);
        EXPECT_LE(vm.frame_pool.frames.size(), vm.frame_pool.limit);
    }
}

// The depth limit stops a recursion whatever road starts its frames, and the frames it leaves
// all come back: after the overflow the same VM runs the recursion within the limit.
TEST_F(CallRecordPrograms, TheDepthLimitHoldsOnEveryRoad) {
    struct Row {
        const char* label;
        const char* call;
    };
    const Row rows[] = {
        {"plain calls", "1 + deep(n - 1, 1)"},
        {"keyword calls", "1 + deep(by = 1, n = n - 1)"},
        {"calls filling a default", "1 + deep(n - 1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string body = std::string("deep = (n, by = 1) => {\n  if n == 0 { return 0 }\n  ") + row.call +
                                 "\n}\n";
        auto overflowing = compile_source(body + "deep(100)");
        auto fitting = compile_source(body + "deep(15)");
        ASSERT_TRUE(overflowing.ok() && fitting.ok());
        morvel::vm::VM vm;
        vm.frame_depth_limit = 20;
        ProgramHost host;
        ProgramOutcome outcome = run_code(vm, host, *overflowing);
        EXPECT_EQ(outcome.error_kind, "FrameOverflow") << outcome.error_text;
        EXPECT_TRUE(vm.frames.empty());
        EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
        ASSERT_TRUE(vm.last_error.has_value());
        EXPECT_EQ(vm.last_error->call_stack.size(), 20u) << "one record per frame the limit allowed";
        outcome = run_code(vm, host, *fitting);
        EXPECT_EQ(outcome.error_kind, "") << outcome.error_text;
        EXPECT_EQ(outcome.result, "15");
    }
}

}  // namespace
}  // namespace programs_test
