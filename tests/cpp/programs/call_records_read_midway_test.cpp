// The call records read in the middle of a run (a host lookup reads them, as the debugger and an
// error report do) while plain calls leave theirs in their frames: at every point of a recursion,
// before and after a caught error whose callee's record stays, the list must be the one the
// general road gives, which writes a record at every call. The same program runs twice with the
// same byte layout: once with `down` taking its argument plainly, once with a default parameter,
// which sends every call of `down` down the general road.
#include "program_rows.h"

#include <string>
#include <utility>
#include <vector>

namespace programs_test {
namespace call_records_read_midway_test {

using Record = std::pair<std::string, uint32_t>;
using Records = std::vector<Record>;

struct MidwayRun {
    ProgramOutcome outcome;
    std::vector<Records> reads;  // the list at every lookup of `probe`
    Records failed;              // the failed run's records
};

Records names_and_positions(morvel::vm::CallRecords& records) {
    Records list;
    for (const morvel::vm::CallStackEntry& entry : records) list.emplace_back(std::string(entry.name), entry.start_byte);
    return list;
}

MidwayRun run_reading_records(const std::string& source) {
    MidwayRun run;
    auto code = compile_source(source);
    EXPECT_TRUE(code.ok()) << code.error();
    if (!code.ok()) return run;
    morvel::vm::VM vm;
    ProgramHost host;
    EXPECT_TRUE(host.bind_python("probe", Py_None));
    host.lookup_hook = [&run, &vm](std::string_view name) {
        if (name == "probe") run.reads.push_back(names_and_positions(vm.call_stack));
    };
    run.outcome = run_code(vm, host, *code);
    if (vm.last_error) {
        for (const auto& [name, start] : vm.last_error->call_stack) run.failed.emplace_back(name, start);
    }
    EXPECT_TRUE(vm.frames.empty());
    EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
    return run;
}

std::vector<std::string> names_of(const Records& records) {
    std::vector<std::string> names;
    for (const Record& record : records) names.push_back(record.first);
    return names;
}

// `down`'s parameters go where PARAMS stands; both spellings have the same length.
std::string program(const std::string& params) {
    std::string source =
        "fails = () => { [1][3] }\n"
        "leaf = (x) => {\n  probe\n  x + 1\n}\n"
        "down = PARAMS => {\n"
        "  probe\n"
        "  if n == 0 {\n"
        "    try { fails() } except { _ => { probe } }\n"
        "    return leaf(0)\n"
        "  }\n"
        "  r = down(n - 1)\n"
        "  probe\n"
        "  r + leaf(n)\n"
        "}\n"
        "again = (n) => { down(n) }\n"
        "outer = () => {\n"
        "  t = down(3)\n"
        "  probe\n"
        "  t = t + again(1)\n"
        "  probe\n"
        "  t + missing\n"
        "}\n"
        "outer()\n";
    return with_params(source, params);
}

TEST_F(ProgramTest, CallRecordsReadMidwayMatchTheGeneralRoad) {
    const std::string general = "(n, d = 0)";
    const std::string plain = plain_params_like(general);
    ASSERT_EQ(plain.size(), general.size());

    MidwayRun by_plain = run_reading_records(program(plain));
    MidwayRun by_general = run_reading_records(program(general));
    for (const MidwayRun* run : {&by_plain, &by_general}) {
        EXPECT_EQ(run->outcome.error_kind, "NameError") << run->outcome.error_text;
    }

    // Every read: four levels of `down` on the way in, the except, the leaf of each level, the
    // reads between them, and those of the second call through `again`.
    ASSERT_EQ(by_plain.reads.size(), 20u);
    ASSERT_EQ(by_general.reads.size(), by_plain.reads.size());
    for (size_t i = 0; i < by_plain.reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        EXPECT_EQ(by_plain.reads[i], by_general.reads[i]);
    }
    EXPECT_EQ(by_plain.failed, by_general.failed);

    // The lists themselves: the caught error's record sits above the live ones, and stays.
    using Names = std::vector<std::string>;
    EXPECT_EQ(names_of(by_plain.reads[0]), (Names{"outer", "down"}));
    EXPECT_EQ(names_of(by_plain.reads[3]), (Names{"outer", "down", "down", "down", "down"}));
    EXPECT_EQ(names_of(by_plain.reads[4]), (Names{"outer", "down", "down", "down", "down", "fails"}));
    EXPECT_EQ(names_of(by_plain.reads[5]), (Names{"outer", "down", "down", "down", "down", "fails", "leaf"}));
    // The frame that took the error returned by the general road, taking the newest record
    // whatever it named: one record of `down` more than frames stays until the run ends.
    EXPECT_EQ(names_of(by_plain.reads[12]), (Names{"outer", "down"}));
    EXPECT_EQ(names_of(by_plain.reads[14]), (Names{"outer", "down", "again", "down"}));
    EXPECT_EQ(names_of(by_plain.failed), (Names{"outer", "down", "again"}));
    // Each record's position falls inside the text of its call.
    const std::string source = program(plain);
    auto within = [&source](uint32_t position, const std::string& call) {
        const size_t at = source.find(call);
        return at != std::string::npos && position >= at && position < at + call.size();
    };
    EXPECT_TRUE(within(by_plain.reads[0][0].second, "outer()\n"));
    EXPECT_TRUE(within(by_plain.reads[0][1].second, "down(3)"));
    EXPECT_TRUE(within(by_plain.reads[1][2].second, "down(n - 1)"));
    EXPECT_TRUE(within(by_plain.reads[7].back().second, "leaf(n)"));
    // `again` calls `down` as its tail, in its own frame and under its own record.
    EXPECT_TRUE(within(by_plain.reads[13][2].second, "again(1)"));
}

}  // namespace call_records_read_midway_test
}  // namespace programs_test
