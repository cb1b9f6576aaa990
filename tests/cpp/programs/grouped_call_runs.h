// A program run twice, grouped and instruction by instruction (the profile forces the stepped
// run), for the tests of the run form's call groups: the result, the printed lines, the error,
// the position and the call records of a failed run must agree, and the pool and the function
// table must come out the same.
#pragma once

#include "program_rows.h"

#include "bytecode/nested_code.h"
#include "bytecode/run_code.h"
#include "exec/vm/vm.h"
#include "values/struct_registry.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace programs_test {

struct GroupRun {
    ProgramOutcome outcome;
    uint64_t instructions = 0;
    uint32_t position = 0;
    std::vector<std::pair<std::string, uint32_t>> failed;  // the failed run's records
    size_t pooled = 0;
    size_t live_functions = 0;
    size_t live_structs = 0;
};

struct RunSettings {
    bool stepped = false;
    uint64_t depth_limit = morvel::vm::kDefaultFrameDepthLimit;
    uint64_t counter_start = 0;
    bool interrupt = false;
};

inline GroupRun run_with(const morvel::compiler::CodeRef& code, const RunSettings& settings) {
    GroupRun run;
    morvel::vm::VM vm;
    vm.profile = settings.stepped;
    vm.frame_depth_limit = settings.depth_limit;
    vm.instruction_count = settings.counter_start;
    if (settings.interrupt) vm.interrupt->store(true);
    ProgramHost host;
    run.outcome = run_code(vm, host, code);
    run.instructions = vm.instruction_count - settings.counter_start;
    run.position = vm.position;
    if (vm.last_error) {
        for (const auto& [name, start] : vm.last_error->call_stack) run.failed.emplace_back(name, start);
    }
    run.pooled = vm.frame_pool.frames.size();
    run.live_functions = vm.functions().live();
    run.live_structs = morvel::values::struct_registry_live_count(vm.structs());
    EXPECT_TRUE(vm.frames.empty());
    EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
    return run;
}

// Runs `source` grouped and stepped and expects the two to agree; answers the grouped run.
inline GroupRun agreed(const std::string& source, RunSettings settings = {}) {
    auto code = compile_source(source);
    EXPECT_TRUE(code.ok()) << code.error();
    if (!code.ok()) return {};
    settings.stepped = false;
    GroupRun grouped = run_with(*code, settings);
    settings.stepped = true;
    GroupRun stepped = run_with(*code, settings);
    EXPECT_EQ(grouped.outcome.result, stepped.outcome.result);
    EXPECT_EQ(grouped.outcome.output, stepped.outcome.output);
    EXPECT_EQ(grouped.outcome.error_kind, stepped.outcome.error_kind);
    EXPECT_EQ(grouped.outcome.error_text, stepped.outcome.error_text);
    // Not the instruction count: the stepped run also runs the body blocks that plain calls step
    // over (the assembled calls of the loop's tests agree on it).
    EXPECT_EQ(grouped.position, stepped.position);
    EXPECT_EQ(grouped.failed, stepped.failed);
    EXPECT_EQ(grouped.pooled, stepped.pooled);
    EXPECT_EQ(grouped.live_functions, stepped.live_functions);
    EXPECT_EQ(grouped.live_structs, stepped.live_structs);
    return grouped;
}

// `source` agrees with its stepped run and gives `result`, or fails with `error_kind` and the
// failed call's records.
inline void expect_agreed_outcome(const std::string& source, const char* result, const char* error_kind) {
    const GroupRun run = agreed(source);
    EXPECT_EQ(run.outcome.result, result);
    EXPECT_EQ(run.outcome.error_kind, error_kind) << run.outcome.error_text;
    if (*error_kind != '\0') {
        EXPECT_FALSE(run.failed.empty()) << "the failed call's records";
    }
}

// A row of a table of programs: what it shows, its source, and the result or error kind it gives.
struct AgreedCase {
    const char* what;
    const char* source;
    const char* result;
    const char* error_kind = "";
};

// Each row, after `prelude`, agrees with its stepped run and gives its result or error kind.
inline void expect_cases_agree(std::span<const AgreedCase> cases, const std::string& prelude = "") {
    for (const AgreedCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ":\n" + c.source);
        expect_agreed_outcome(prelude + c.source, c.result, c.error_kind);
    }
}

// Whether some function's run form in the module's constants starts a group of `first` to `last`.
inline bool has_group(const morvel::compiler::CodeObject& code, morvel::compiler::InternalOp first,
                      morvel::compiler::InternalOp last) {
    for (size_t at = 0; at < code.bytecode().size(); ++at) {
        const uint8_t byte = static_cast<uint8_t>(code.run_code()[at].op);
        if (byte >= static_cast<uint8_t>(first) && byte <= static_cast<uint8_t>(last)) return true;
    }
    for (morvel::values::Value constant : code.constants()) {
        morvel::compiler::CodeRef nested = morvel::compiler::nested_code_of(constant);
        if (nested && has_group(*nested, first, last)) return true;
    }
    return false;
}

// Each source must compile to code that `has` answers true for (the agreement with the stepped
// run would hold without the group too).
inline void expect_groups_made(std::span<const char* const> sources, bool (*has)(const morvel::compiler::CodeObject&)) {
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        auto code = compile_source(source);
        ASSERT_TRUE(code.ok()) << code.error();
        EXPECT_TRUE(has(**code));
    }
}

// `source` runs `k`, which calls `callee` at `call_text`, which fails at `[1][x]` with an
// IndexError: the records name both with the grouped call's position, and the error's position
// is the failing index.
inline void expect_callee_error_records(const std::string& source, const char* callee, const char* call_text) {
    const GroupRun run = agreed(source);
    EXPECT_EQ(run.outcome.error_kind, "IndexError");
    ASSERT_EQ(run.failed.size(), 2u);
    EXPECT_EQ(run.failed[0].first, "k");
    EXPECT_EQ(run.failed[1].first, callee);
    // The callee's record is the grouped call's: at its text.
    const size_t call = source.find(call_text);
    EXPECT_GE(run.failed[1].second, call);
    EXPECT_LT(run.failed[1].second, call + std::string(call_text).size());
    EXPECT_GE(run.position, source.find("[1][x]"));
    EXPECT_LT(run.position, source.find("[1][x]") + 6);
}

// Each source recurses 100 deep and answers 100: under depth limits below that both runs stop at
// the same call, with one record per frame that started.
inline void expect_depth_limits_agree(std::span<const std::string> sources) {
    for (const std::string& source : sources) {
        for (uint64_t limit : {1u, 2u, 30u, 200u}) {
            SCOPED_TRACE(source + "limit " + std::to_string(limit));
            RunSettings settings;
            settings.depth_limit = limit;
            const GroupRun run = agreed(source, settings);
            if (limit > 150) {
                EXPECT_EQ(run.outcome.result, "100");
            } else {
                EXPECT_EQ(run.outcome.error_kind, "FrameOverflow") << run.outcome.error_text;
                EXPECT_EQ(run.failed.size(), limit) << "one record per frame that started";
            }
        }
    }
}

// A grouped run whose interrupt is pending from its `before`th instruction on, where the
// counter reaches a periodic check.
inline GroupRun run_interrupted_at(const morvel::compiler::CodeRef& code, uint64_t before) {
    RunSettings settings;
    settings.counter_start = morvel::vm::kCheckIntervalMask + 1 - before;
    settings.interrupt = true;
    return run_with(code, settings);
}

// An interrupt is seen at the first periodic check: placed at each of the first `up_to`
// instructions of `source`'s run, it stops the run at exactly that instruction.
inline void expect_interrupt_at_each_instruction(const std::string& source, uint64_t up_to) {
    auto code = compile_source(source);
    ASSERT_TRUE(code.ok()) << code.error();
    for (uint64_t before = 1; before <= up_to; ++before) {
        SCOPED_TRACE(before);
        const GroupRun run = run_interrupted_at(*code, before);
        EXPECT_EQ(run.outcome.error_kind, "Interrupted");
        EXPECT_EQ(run.instructions, before);
    }
}

}  // namespace programs_test
