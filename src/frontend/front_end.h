// The front half of running a program: source text to analysed IR. Parse with the morvel
// grammar, refuse a tree with an error or missing node (the syntax-error report), convert the
// tree to IR and run the semantic analyzer over it. The first failure ends the run and comes
// back with the stage it happened in; the syntax tree is released whatever the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "base/result.h"
#include "ir/ir.h"
#include "passes/analyzer.h"
#include "syntax/tree_sitter_handles.h"

namespace morvel::frontend {

enum class FrontEndErrorKind : uint8_t {
    Parse,       // the parser gave no tree: "Failed to parse source"
    Syntax,      // the tree holds an error or missing node: the syntax-error report's message
    Conversion,  // the tree could not become IR: the converter's message
    Unsupported, // the tree holds a construct that cannot run yet: its refusal with the position
    Analysis,    // the analyzer refused the IR (a pragma, an unknown operation): its message
};

std::string_view front_end_error_kind_name(FrontEndErrorKind kind);

struct FrontEndError {
    FrontEndErrorKind kind;
    std::string message;
};

inline constexpr std::string_view kFailedToParseSource = "Failed to parse source";

// The analysed program. The analyzer's warnings are not kept: nothing on this road reports them.
struct AnalysedProgram {
    ir::IR ir;
};

// Parse, syntax check and conversion: the program's IR before analysis. `parser` must be set
// to the morvel grammar; it is reused as is, with no previous tree.
Result<ir::IR, FrontEndError> parse_to_ir(TSParser& parser, std::string_view source);

// The whole front half: parse_to_ir, then `analyzer.analyze_ir`. The analyzer is configured by
// the caller (defaults and overrides) and stays usable afterwards.
Result<AnalysedProgram, FrontEndError> analyse_source(TSParser& parser, std::string_view source,
                                                      semantic::SemanticAnalyzer& analyzer);

}  // namespace morvel::frontend
