// Keys that `max` and `min` compute on the running VM start after their body's idle block, as a
// plain call starts its callee, with the counter moved on by what was stepped over: the periodic
// check still comes at the instruction it is due at, also when that instruction is the
// stepped-over block of a key, so a check is never passed over.
#include "program_rows.h"

#include "exec/vm/vm.h"

#include <cstdint>
#include <string>

namespace programs_test {
namespace key_run_checks_test {

using KeyRunChecks = ProgramTest;

struct CheckedRun {
    ProgramOutcome outcome;
    uint64_t instructions = 0;
    uint32_t position = 0;
};

CheckedRun run_checked(const morvel::compiler::CodeRef& code, uint64_t counter_start, bool interrupt) {
    CheckedRun run;
    morvel::vm::VM vm;
    vm.instruction_count = counter_start;
    if (interrupt) vm.interrupt->store(true);
    ProgramHost host;
    run.outcome = run_code(vm, host, code);
    run.instructions = vm.instruction_count - counter_start;
    run.position = vm.position;
    EXPECT_TRUE(vm.frames.empty());
    return run;
}

TEST_F(KeyRunChecks, a_periodic_check_due_in_a_key_is_never_passed_over) {
    const char* sources[] = {
        // One-expression bodies: the body block is the key's first instruction.
        "words = [\"ccc\", \"a\", \"bb\", \"dddd\"]\nbest = max(words, key = (w) => { len(w) * 2 })\nlen(best)\n",
        "t = 0\nfor i in range(3) {\n  t = t + min([3, 1, 2], key = (v) => { v - i })\n}\nt\n",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        const std::string text = source;
        auto code = compile_source(source);
        ASSERT_TRUE(code.ok()) << code.error();
        const CheckedRun whole = run_checked(*code, 0, false);
        ASSERT_EQ(whole.outcome.error_kind, "") << whole.outcome.error_text;
        const size_t key_start = text.find(") => {") - 2;
        // The check falls on each counter value in turn, past the module's own instructions
        // into the ones only its keys reach: every run up to the first that ends is stopped,
        // and none after it (a check passed over would leave a run that ends among them).
        uint64_t first_whole = 0;
        size_t stopped_in_keys = 0;
        for (uint64_t before = 1; before <= whole.instructions + 80; ++before) {
            SCOPED_TRACE(before);
            const CheckedRun run = run_checked(*code, morvel::vm::kCheckIntervalMask + 1 - before, true);
            if (run.outcome.error_kind.empty()) {
                if (first_whole == 0) first_whole = before;
                EXPECT_EQ(run.outcome.result, whole.outcome.result);
                continue;
            }
            EXPECT_EQ(run.outcome.error_kind, "Interrupted");
            EXPECT_EQ(first_whole, 0u) << "stopped after a run that ended at " << first_whole;
            if (run.position >= key_start) {
                // Stopped inside a key: at the key's own text.
                ++stopped_in_keys;
            }
        }
        EXPECT_GT(first_whole, whole.instructions);
        EXPECT_GT(stopped_in_keys, 8u) << "the checks fell inside the keys";
    }
}

}  // namespace key_run_checks_test
}  // namespace programs_test
