// The table form of the program tests: one row per program with what its run must give, and a
// fixture that checks every run gave back the handles, blocks and code objects it made.
#pragma once

#include "program_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace programs_test {

struct ProgramRow {
    const char* label;
    const char* source;
    const char* result = "";                // str() of the program's value
    std::vector<std::string> output = {};   // print() lines
    const char* error_kind = "";            // VMError variant, or "Compile"
    const char* error_text = "";            // its display text
};

// A program run twice with the same byte layout: PARAMS in `source` becomes `params`, either a
// list with a default (every call takes the general road) or one parameter padded to its length
// (plain_params_like).
inline std::string with_params(std::string source, const std::string& params) {
    source.replace(source.find("PARAMS"), 6, params);
    return source;
}
// `(n)` padded with spaces to the length of `general`, a list starting `(n`.
inline std::string plain_params_like(const std::string& general) {
    std::string plain = "(n";
    plain.resize(general.size() - 1, ' ');
    return plain + ")";
}

inline void expect_program(const ProgramRow& row) {
    ProgramOutcome outcome = run_program(row.source);
    SCOPED_TRACE(std::string(row.label) + ":\n" + row.source);
    EXPECT_EQ(outcome.error_kind, row.error_kind) << outcome.error_text;
    EXPECT_EQ(outcome.error_text, row.error_text);
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.output, row.output);
}

inline void expect_programs(const std::vector<ProgramRow>& rows) {
    for (const ProgramRow& row : rows) expect_program(row);
}

// Each test runs its programs on VMs and hosts of its own, so by TearDown every count must be
// back where it started.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = LiveCounts::now(); }
    void TearDown() override {
        LiveCounts after = LiveCounts::now();
        EXPECT_EQ(after, before_) << "before: " << describe(before_) << "\nafter: " << describe(after);
    }

private:
    LiveCounts before_{};
};

}  // namespace programs_test
