// A program run twice, grouped and instruction by instruction (the profile forces the stepped
// run), for the tests of the run form's call groups: the result, the printed lines, the error,
// the position and the call records of a failed run must agree, and the pool and the function
// table must come out the same.
#pragma once

#include "program_rows.h"

#include "bytecode/nested_code.h"
#include "bytecode/run_code.h"
#include "exec/vm/vm.h"

#include <cstdint>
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
    return grouped;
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

}  // namespace programs_test
