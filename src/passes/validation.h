// Validation of an analysed tree: every operation must have a known operator code, and every
// pragma with at least two arguments whose directive is a string must name a known directive
// with an accepted value. The first failure in pre-order is reported.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ir/ir.h"
#include "passes/analysis_error.h"

namespace morvel::semantic {

// Operator codes by their byte value.
using OpcodeSet = std::bitset<256>;

// Every one of the 72 operator codes.
OpcodeSet all_opcodes();

// The message for a pragma's first two arguments, or nothing when they are accepted (also
// when the first is not a string). `args` holds at least two nodes.
std::optional<std::string> validate_pragma(const std::vector<ir::IR>& args);

// Iterative; any depth is safe.
Result<void, AnalysisError> validate_ir(const ir::IR& tree, const OpcodeSet& known_opcodes);

}  // namespace morvel::semantic
