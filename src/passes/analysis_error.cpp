// Names of the analysis failure kinds.
#include "passes/analysis_error.h"

namespace morvel::semantic {

std::string_view analysis_error_kind_name(AnalysisErrorKind kind) {
    switch (kind) {
    case AnalysisErrorKind::InvalidPragma: return "invalid pragma";
    case AnalysisErrorKind::UnknownOpcode: return "unknown opcode";
    }
    return "?";
}

}  // namespace morvel::semantic
