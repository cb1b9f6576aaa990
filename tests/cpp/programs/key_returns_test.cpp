// Keys that `max` and `min` compute on the running VM return into the nested run's base frame by
// a road of their own (ops::leave_into_run_base), and fall back to the general return when their
// frame holds more than a plain call leaves: either way the results, errors and call records are
// a call's, and no frame goes back to the pool still marked as standing over a base (a frame
// marked so would take that road later as any frame's return, with no base below it).
#include "program_rows.h"

#include "exec/vm/frame.h"
#include "exec/vm/vm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace programs_test {
namespace key_returns_test {

using KeyReturns = ProgramTest;

// How many of the pool's frames carry the mark; the pool is left as it was.
size_t marked_pooled_frames(morvel::vm::VM& vm) {
    morvel::vm::PooledFrames& pool = vm.frame_pool.frames;
    std::vector<morvel::vm::Frame*> frames;
    while (!pool.empty()) frames.push_back(pool.pop());
    size_t marked = 0;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if ((*it)->returns_to_run_base) ++marked;
        pool.push(*it);
    }
    return marked;
}

struct KeyRow {
    const char* label;
    const char* source;
    const char* result;
    const char* error_kind = "";
    const char* error_text = "";
};

const std::vector<KeyRow>& key_rows() {
    static const std::vector<KeyRow> rows = {
        {"plain", "max([3, 1, 2], key = (v) => { v * 2 })", "3"},
        {"a tail call", "twice = (v) => { v * 2 }\nmin([3, 1, 2], key = (v) => { return twice(0 - v) })", "3"},
        {"through finally", "seen = []\nbest = max([3, 1, 2], key = (v) => { try { return v } finally { seen.append(v) } })\n[best, seen]",
         "[3, [3, 1, 2]]"},
        {"a caught error in the key",
         "min([2, 0, 1], key = (v) => {\n  r = 0\n  try { r = 6 / v } except { e: ZeroDivisionError => { r = 99 } }\n  r\n})",
         "2"},
        {"a pattern bound in the key",
         "max([4, 1, 3], key = (v) => {\n  match v % 2 {\n    0 => { k = 0 - v }\n    _ => { k = v }\n  }\n  k\n})", "3"},
        {"keys of keys", "max([[1, 5], [7], [2, 2]], key = (xs) => { min(xs, key = (x) => { 0 - x }) })", "[7]"},
        {"a counted result kept", "max([\"ab\", \"c\"], key = (w) => { [len(w), w] })", "ab"},
        {"an error of a key after others returned", "max([2, 1, 0], key = (v) => { 6 / v })", "", "ZeroDivisionError",
         "ZeroDivisionError: division by zero"},
        {"an error of a nested key", "min([2, 1], key = (v) => { max([v, 0], key = (x) => { x[0] }) })", "", "TypeError",
         "TypeError: 'int' object is not subscriptable"},
    };
    return rows;
}

// Each program twice on one VM: the same outcome both times, no call record left behind a
// finished run, the pool's frames unmarked, and the second run taking no frame the first did not
// give back.
TEST_F(KeyReturns, keys_return_to_their_run_and_leave_no_frame_marked) {
    for (const KeyRow& row : key_rows()) {
        SCOPED_TRACE(std::string(row.label) + ":\n" + row.source);
        auto code = compile_source(row.source);
        ASSERT_TRUE(code.ok()) << code.error();
        morvel::vm::VM vm;
        ProgramHost host;
        size_t pooled_after_first = 0;
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const ProgramOutcome outcome = run_code(vm, host, *code);
            EXPECT_EQ(outcome.error_kind, row.error_kind) << outcome.error_text;
            EXPECT_EQ(outcome.error_text, row.error_text);
            EXPECT_EQ(outcome.result, row.result);
            EXPECT_TRUE(vm.frames.empty());
            if (outcome.error_kind.empty()) {
                EXPECT_TRUE(vm.call_stack.empty());
            }
            EXPECT_EQ(marked_pooled_frames(vm), 0u);
            if (run == 0) pooled_after_first = vm.frame_pool.frames.size();
            else EXPECT_EQ(vm.frame_pool.frames.size(), pooled_after_first);
        }
    }
}

// A key's recursion stopped by the frame depth limit, then keys that return on the same VM, and
// a run that ends in a plain module return: the frame the failed key had is no longer marked.
TEST_F(KeyReturns, the_depth_limit_inside_a_key_leaves_the_next_runs_whole) {
    morvel::vm::VM vm;
    vm.frame_depth_limit = 40;
    ProgramHost host;
    auto deep = compile_source("down = (n) => { 1 + down(n + 1) }\nmax([1, 2], key = (v) => { down(v) })");
    ASSERT_TRUE(deep.ok()) << deep.error();
    auto shallow = compile_source("max([1, 3, 2], key = (v) => { 0 - v })");
    ASSERT_TRUE(shallow.ok()) << shallow.error();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const ProgramOutcome failed = run_code(vm, host, *deep);
        EXPECT_EQ(failed.error_kind, "FrameOverflow") << failed.error_text;
        EXPECT_EQ(marked_pooled_frames(vm), 0u);
        const ProgramOutcome returned = run_code(vm, host, *shallow);
        EXPECT_EQ(returned.error_kind, "") << returned.error_text;
        EXPECT_EQ(returned.result, "1");
        EXPECT_TRUE(vm.call_stack.empty());
        EXPECT_EQ(marked_pooled_frames(vm), 0u);
    }
}

}  // namespace key_returns_test
}  // namespace programs_test
