// The evaluators of compiled patterns: match_pattern tests a value for a `match` case, and
// match_assign_pattern destructures a value for an assignment. Both only read the subject;
// every binding they hand back owns one count of its word, and on no match or an error the
// counts of the bindings made so far are given back.
//
// Native recursion follows the nesting of the pattern only (the items of an iterable are walked
// in a loop), so it is as deep as the pattern, which the compilers and the code verifier bound.
//
// The caller holds the GIL: tuple, struct and enum patterns may ask Python.
#pragma once

#include "base/result.h"
#include "bytecode/compiled_pattern.h"
#include "exec/vm/frame.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/symbol_table.h"
#include "values/value.h"

#include <optional>
#include <vector>

namespace morvel::vm {

using MatchBindingList = std::vector<MatchBinding>;

// The running VM's tables that struct and enum patterns consult.
struct PatternTables {
    values::StructRegistry& structs;
    const values::SymbolTable& symbols;
};

// The bindings of a match, in pattern order; absent when the value does not match.
Result<std::optional<MatchBindingList>, VMError> match_pattern(const compiler::CompiledPattern& pattern,
                                                               values::Value subject, const PatternTables& tables);

// The bindings of a destructuring; a value of the wrong shape is an error.
Result<MatchBindingList, VMError> match_assign_pattern(const compiler::CompiledPattern& pattern,
                                                       values::Value subject, const PatternTables& tables);

// Gives back the counts of the bindings' words and empties the list.
void release_bindings(values::StructRegistry& registry, MatchBindingList& bindings);

}  // namespace morvel::vm
