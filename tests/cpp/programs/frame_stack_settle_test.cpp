// A reader of the frame stack (the debugger's frame list, any general call) settles the chain of
// callers that plain calls left waiting while their callees' records are still pending. The
// settle writes those records first, so a frame whose record is pending always finds its caller
// in the chain when it returns. The same program runs with the stack settled at every `settle`
// and without, stepped instruction by instruction, and with `down` sent down the general road by
// a default parameter (the same byte layout): the records and the depth read at every `look`,
// the result and the failed run's records must agree, and right after a settle or a read of the
// records nothing is pending or waiting (the chain's length is the count of pending records).
#include "program_rows.h"

#include "exec/vm/vm.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace programs_test {
namespace frame_stack_settle_test {

using Record = std::pair<std::string, uint32_t>;
using Records = std::vector<Record>;

struct Look {
    Records records;
    size_t depth = 0;
    bool operator==(const Look&) const = default;
};

struct SettleRun {
    ProgramOutcome outcome;
    std::vector<Look> looks;
    Records failed;
    size_t settles = 0;
};

// `stepped`: instruction by instruction, as the profile forces, which takes no plain call.
SettleRun run_program(const std::string& source, bool settle, bool stepped = false) {
    SettleRun run;
    auto code = compile_source(source);
    EXPECT_TRUE(code.ok()) << code.error();
    if (!code.ok()) return run;
    morvel::vm::VM vm;
    vm.profile = stepped;
    ProgramHost host;
    EXPECT_TRUE(host.bind_python("look", Py_None));
    EXPECT_TRUE(host.bind_python("settle", Py_None));
    host.lookup_hook = [&](std::string_view name) {
        if (name == "look") {
            Look look;
            look.depth = vm.frames.size();
            for (const morvel::vm::CallStackEntry& entry : vm.call_stack)
                look.records.emplace_back(std::string(entry.name), entry.start_byte);
            run.looks.push_back(std::move(look));
            // The converse: the records written, no caller is left waiting for one.
            EXPECT_EQ(vm.frames.waiting_count(), 0u) << "a read of the records settles the chain";
        } else if (name == "settle" && settle && !vm.frames.empty()) {
            (void)vm.frames.back();
            ++run.settles;
            EXPECT_EQ(vm.frames.waiting_count(), 0u);
            EXPECT_EQ(vm.call_stack.pending(), 0u) << "a settle leaves no record pending";
        }
    };
    run.outcome = run_code(vm, host, *code);
    if (vm.last_error) {
        for (const auto& [name, start] : vm.last_error->call_stack) run.failed.emplace_back(name, start);
    }
    EXPECT_TRUE(vm.frames.empty());
    EXPECT_EQ(vm.frames.waiting_count(), 0u);
    EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
    return run;
}

// `down`'s parameters go where PARAMS stands; both spellings have the same length. The settle
// comes at each level's entry, so the frames above it return plainly with their records
// pending again, and the frames below with theirs written.
std::string program(const std::string& params) {
    std::string source =
        "leaf = (x) => {\n  look\n  x + 1\n}\n"
        "down = PARAMS => {\n"
        "  if n == 1 { settle }\n"
        "  if n == 0 { return leaf(0) }\n"
        "  r = down(n - 1)\n"
        "  look\n"
        "  r + leaf(n)\n"
        "}\n"
        "outer = () => {\n"
        "  t = down(4)\n"
        "  look\n"
        "  settle\n"
        "  t = t + down(2)\n"
        "  look\n"
        "  t + missing\n"
        "}\n"
        "outer()\n";
    return with_params(source, params);
}

TEST_F(ProgramTest, SettlingTheFrameStackWritesPendingRecordsAndReturnsAgree) {
    const std::string general = "(n, d = 0)";
    const std::string plain = plain_params_like(general);
    ASSERT_EQ(plain.size(), general.size());

    const SettleRun settled = run_program(program(plain), true);
    const SettleRun unsettled = run_program(program(plain), false);
    const SettleRun by_general = run_program(program(general), true);
    const SettleRun stepped = run_program(program(plain), true, true);
    EXPECT_EQ(settled.settles, 3u);
    for (const SettleRun* run : {&settled, &unsettled, &by_general, &stepped}) {
        EXPECT_EQ(run->outcome.error_kind, "NameError") << run->outcome.error_text;
    }
    // The leaf and the look of each level of down(4) (its bottom one has no look), outer's look,
    // the same of down(2), outer's last look.
    ASSERT_EQ(settled.looks.size(), 16u);
    ASSERT_EQ(unsettled.looks.size(), settled.looks.size());
    ASSERT_EQ(by_general.looks.size(), settled.looks.size());
    ASSERT_EQ(stepped.looks.size(), settled.looks.size());
    for (size_t i = 0; i < settled.looks.size(); ++i) {
        SCOPED_TRACE("look " + std::to_string(i));
        EXPECT_EQ(settled.looks[i], unsettled.looks[i]);
        EXPECT_EQ(settled.looks[i], by_general.looks[i]);
        EXPECT_EQ(settled.looks[i], stepped.looks[i]);
    }
    EXPECT_EQ(settled.failed, unsettled.failed);
    EXPECT_EQ(settled.failed, by_general.failed);
    EXPECT_EQ(settled.failed, stepped.failed);
    // The deepest look: outer, five of down and the leaf, each frame's caller waiting.
    ASSERT_FALSE(settled.looks.empty());
    EXPECT_EQ(settled.looks[0].records.size(), 7u);
    EXPECT_EQ(settled.looks[0].depth, 7u);
}

}  // namespace frame_stack_settle_test
}  // namespace programs_test
