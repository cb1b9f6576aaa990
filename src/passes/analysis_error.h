// The one failure of a semantic analysis: a kind and the message text that reaches users.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvel::semantic {

enum class AnalysisErrorKind : uint8_t {
    // A pragma with a bad argument or an unknown directive: "@pragma:{start} {message}".
    InvalidPragma,
    // An operation the analyzer does not know: an inconsistency inside the engine, since
    // every tree the engine builds holds known operator codes only.
    UnknownOpcode,
};

std::string_view analysis_error_kind_name(AnalysisErrorKind kind);

struct AnalysisError {
    AnalysisErrorKind kind;
    std::string message;
};

}  // namespace morvel::semantic
