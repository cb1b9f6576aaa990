// The analysis steps in their order: lowering, settings, tail calls, passes, validation, and
// the match check.
#include "passes/analyzer.h"

#include <utility>

#include "ir/ir_tree_ops.h"
#include "passes/lower_builtins.h"
#include "passes/pass_manager.h"
#include "passes/tail_positions.h"
#include "passes/top_level_pragmas.h"

namespace morvel::semantic {
namespace {

bool decide(Override forced, std::optional<bool> from_pragma, bool fallback) {
    if (forced != Override::Unset) return forced == Override::On;
    return from_pragma.value_or(fallback);
}

}  // namespace

// Works on a clone, so the caller's tree stays as it was.
Result<Analysis, AnalysisError> SemanticAnalyzer::analyze(const ir::IR& input) { return analyze(ir::clone_ir(input)); }

Result<Analysis, AnalysisError> SemanticAnalyzer::analyze(ir::IR&& input) {
    // Both members outlive a call, so results of an earlier run must go before this one adds its
    // own.
    warnings.clear();
    match_types.clear();
    ir::IR tree = lower_builtin_calls(std::move(input));

    TopLevelPragmas pragmas = read_top_level_pragmas(tree);
    bool optimize = decide(optimize_override, pragmas.optimize, optimize_default);
    bool tail_calls = decide(tco_override, pragmas.tco, tco_default);

    // Marking comes before the passes, so they rewrite a tree that already carries its tail calls.
    if (tail_calls) tree = ir::mark_tail_calls(std::move(tree), false);
    if (optimize) tree = PassManager::standard().run_passes(std::move(tree));

    // Validation sees the optimised tree: a pragma that the passes removed is never checked.
    auto valid = validate_ir(tree, known_opcodes_);
    if (!valid) {
        warnings.clear();
        return err(std::move(valid).error());
    }
    track_types(match_types, tree, warnings);
    Analysis result{std::move(tree), std::move(warnings)};
    // A moved-from vector has no guaranteed content; clearing makes it surely empty.
    warnings.clear();
    return result;
}

Result<ir::IR, AnalysisError> SemanticAnalyzer::analyze_ir(const ir::IR& input) { return analyze_ir(ir::clone_ir(input)); }

Result<ir::IR, AnalysisError> SemanticAnalyzer::analyze_ir(ir::IR&& input) {
    auto analysis = analyze(std::move(input));
    if (!analysis) return err(std::move(analysis).error());
    // Only the tree is moved out; the warnings are dropped with the rest of the analysis.
    return std::move(analysis).value().ir;
}

SemanticAnalyzer new_semantic_analyzer() { return SemanticAnalyzer{}; }

SemanticAnalyzer new_optimizing_analyzer() {
    SemanticAnalyzer analyzer;
    analyzer.optimize_default = true;
    return analyzer;
}

}  // namespace morvel::semantic
