// One warning of the semantic analyzer: a finding that never fails a run. Callers that report
// warnings (the pipeline's warning check, the linter) read these records.
#pragma once

#include <cstdint>
#include <string>

namespace morvel::semantic {

struct AnalyzerWarning {
    std::string code;  // "I103"
    std::string message;
    uint64_t start_byte = 0;
    uint64_t end_byte = 0;
    uint8_t level = 1;  // 1: a hint
};

}  // namespace morvel::semantic
