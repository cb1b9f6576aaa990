// The match exhaustiveness check, the analyzer's last step. A walk over the finished tree
// records, in program order, which names are enum or union types and which variables hold a
// value of such a type or a boolean; statements and functions restore the tables on exit, so a
// name assigned inside a branch or hidden by a parameter is forgotten there. At every match
// whose unguarded cases have no catch-all it warns (code "I103", a hint) unless the cases cover
// every variant of the subject's known type. It only warns: the tree is never changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ir/ir.h"
#include "passes/analyzer_warning.h"

namespace morvel::semantic {

struct TypeInfo {
    enum class Kind : uint8_t { Enum, Union, Bool };
    Kind kind;
    std::string name;  // the enum's or union's name; empty for Bool

    bool operator==(const TypeInfo&) const = default;
};

// The three per-run tables; ordered maps keep every walk and message deterministic.
struct MatchTypeTables {
    std::map<std::string, std::set<std::string>> enum_types;    // enum -> its variants
    std::map<std::string, std::map<std::string, bool>> union_types;  // union -> variant -> has fields
    std::map<std::string, TypeInfo> value_types;                // variable -> what it holds

    void clear();
};

// Walks `node`, updating the tables and appending a warning per non-exhaustive match, outer
// matches before the ones nested in them.
void track_types(MatchTypeTables& tables, const ir::IR& node, std::vector<AnalyzerWarning>& warnings);

// What `expr` is known to evaluate to; nothing when that is not tracked.
std::optional<TypeInfo> classify_value(const MatchTypeTables& tables, const ir::IR& expr);

// Checks the args of one OpMatch; appends at most one warning, placed at start..end.
void check_match_exhaustive(const MatchTypeTables& tables, std::span<const ir::IR> args, uint64_t start_byte,
                            uint64_t end_byte, std::vector<AnalyzerWarning>& warnings);

}  // namespace morvel::semantic
