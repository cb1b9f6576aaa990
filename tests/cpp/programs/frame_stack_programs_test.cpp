// Programs whose plain calls leave callers waiting in the frame stack's chain while other roads
// push owned frames on top of it (keyword calls), unwind through it (an error)
// or count it (the depth limit): the depth limit must stop the run at the same frame whichever
// part holds the callers, the failed run's records must name every frame in order, and a run
// must end with nothing left in either part.
#include "program_rows.h"

#include "exec/vm/vm.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace programs_test {
namespace frame_stack_programs_test {

struct StackRun {
    ProgramOutcome outcome;
    std::vector<std::string> failed;  // the failed run's record names, outermost first
};

StackRun run_limited(const std::string& source, uint64_t depth_limit) {
    StackRun run;
    auto code = compile_source(source);
    EXPECT_TRUE(code.ok()) << code.error();
    if (!code.ok()) return run;
    morvel::vm::VM vm;
    vm.frame_depth_limit = depth_limit;
    ProgramHost host;
    run.outcome = run_code(vm, host, *code);
    if (vm.last_error) {
        for (const auto& record : vm.last_error->call_stack) run.failed.push_back(record.first);
    }
    EXPECT_TRUE(vm.frames.empty());
    EXPECT_EQ(vm.frames.waiting_count(), 0u);
    EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
    return run;
}

class FrameStackProgramsTest : public ProgramTest {};

// `mixed(n)` calls itself plainly, and by keyword at every third level; its bottom runs `down`.
const char* const kMixed =
    "down = (n) => {\n  if n == 0 { return 0 }\n  down(n - 1) + 1\n}\n"
    "mixed = (n) => {\n"
    "  if n == 0 { return down(3) }\n"
    "  if n % 3 == 0 { return mixed(n=n - 1) + 10 }\n"
    "  mixed(n - 1) + 1\n"
    "}\n"
    "mixed(9)\n";

TEST_F(FrameStackProgramsTest, the_depth_limit_counts_waiting_and_owned_callers_alike) {
    // mixed(9) needs ten frames of `mixed` and four of `down`: every limit below fourteen stops
    // the run at its own frame, whether the newest callers wait in the chain or in the array.
    for (uint64_t limit : {1u, 2u, 3u, 4u, 5u, 7u, 10u, 11u, 13u, 14u, 40u}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const StackRun run = run_limited(kMixed, limit);
        if (limit >= 14) {
            EXPECT_EQ(run.outcome.error_kind, "");
            EXPECT_EQ(run.outcome.result, "39");
            continue;
        }
        EXPECT_EQ(run.outcome.error_kind, "FrameOverflow") << run.outcome.error_text;
        ASSERT_EQ(run.failed.size(), limit) << "one record per frame that started";
        for (size_t i = 0; i < limit; ++i) EXPECT_EQ(run.failed[i], i < 10 ? "mixed" : "down") << i;
    }
}

TEST_F(FrameStackProgramsTest, a_failed_run_names_every_frame_through_both_parts) {
    struct Row {
        const char* label;
        const char* source;
        std::vector<std::string> records;
    };
    const std::vector<Row> rows = {
        // Not in tail position: a tail call would reuse the frame and its record.
        {"plain frames only",
         "bad = (x) => { [1][x] }\n"
         "deep = (n) => {\n  if n == 0 { return bad(5) }\n  r = deep(n - 1)\n  r\n}\n"
         "deep(3)\n",
         {"deep", "deep", "deep", "deep", "bad"}},
        {"a keyword call under plain frames and over them",
         "bad = (x) => { [1][x] }\n"
         "deep = (n) => {\n  if n == 0 { return bad(5) }\n  if n == 2 {\n    r = deep(n=n - 1)\n    return r\n  }\n  r = deep(n - 1)\n  r\n}\n"
         "deep(4)\n",
         {"deep", "deep", "deep", "deep", "deep", "bad"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const StackRun run = run_limited(row.source, morvel::vm::kDefaultFrameDepthLimit);
        EXPECT_EQ(run.outcome.error_kind, "IndexError") << run.outcome.error_text;
        EXPECT_EQ(run.failed, row.records);
    }
}

}  // namespace frame_stack_programs_test
}  // namespace programs_test
