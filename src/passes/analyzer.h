// The semantic analyzer: the stage between the converted IR and the compilers. analyze reads a
// tree and returns a new one: built-in calls lowered, tail calls marked (when tail calls are
// on), the optimising passes run to a fixed point (when optimisation is on), then every
// operation and pragma validated, and finally every match checked for exhaustiveness (its
// warnings come back with the tree). Each decision takes the override when set, else the
// program's top-level pragma, else the analyzer's default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "ir/ir.h"
#include "passes/analysis_error.h"
#include "passes/analyzer_warning.h"
#include "passes/match_exhaustiveness.h"
#include "passes/validation.h"

namespace morvel::semantic {

// A forced decision; the values are the stored bytes.
enum class Override : uint8_t { Off = 0, On = 1, Unset = 2 };

struct Analysis {
    ir::IR ir;
    std::vector<AnalyzerWarning> warnings;
};

class SemanticAnalyzer {
public:
    // Settings: callers adjust these after construction from their own configuration.
    bool optimize_default = false;
    bool tco_default = true;
    Override optimize_override = Override::Unset;
    Override tco_override = Override::Unset;

    // Warnings of the current run; moved into the result of a successful analyze.
    std::vector<AnalyzerWarning> warnings;
    // The declared types and typed variables the match check has seen so far in this run.
    MatchTypeTables match_types;

    // `ir` is read, not changed. Fails only in validation; the tree is then discarded and no
    // warnings are returned. The analyzer stays usable either way.
    Result<Analysis, AnalysisError> analyze(const ir::IR& ir);
    // The same, consuming the tree: the analysis rewrites it in place instead of a copy.
    Result<Analysis, AnalysisError> analyze(ir::IR&& ir);
    // analyze without the warnings.
    Result<ir::IR, AnalysisError> analyze_ir(const ir::IR& ir);
    Result<ir::IR, AnalysisError> analyze_ir(ir::IR&& ir);

    bool is_known_opcode(ir::IROpCode code) const { return known_opcodes_.test(static_cast<size_t>(code)); }

private:
    OpcodeSet known_opcodes_ = all_opcodes();
};

// Optimisation off by default, tail calls on, no overrides.
SemanticAnalyzer new_semantic_analyzer();
// The same with optimisation on by default.
SemanticAnalyzer new_optimizing_analyzer();

}  // namespace morvel::semantic
