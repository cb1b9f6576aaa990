// CompiledPattern: one compiled match or destructuring pattern, kept in a code object's pattern
// table and named by MatchPatternVM and MatchAssignPatternVM. Captures name local slots of the
// code object that holds the record. A record owns its strings, nested records and its literal's
// count, so copies (the VM evaluates a copy) are independent.
#pragma once

#include "bytecode/owned_word.h"
#include "values/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvel::compiler {

// A star element whose slot has every bit set captures nothing.
inline constexpr uint64_t kDiscardSlot = ~uint64_t{0};

enum class PatternKind : uint8_t {
    Wildcard,      // matches anything, captures nothing
    Literal,       // literal
    Variable,      // slot
    Alternatives,  // children, tried in order
    Tuple,         // children are the elements: nested patterns, at most one of them a Star
    Struct,        // name, optional variant (a union variant), fields
    Enum,          // name (the enum), variant (always present)
    Star,          // a tuple element only: slot receives the surplus items
};

struct CompiledPattern {
    PatternKind kind = PatternKind::Wildcard;
    OwnedWord literal;
    uint64_t slot = 0;
    std::vector<CompiledPattern> children;
    std::string name;
    std::optional<std::string> variant;
    std::vector<std::pair<std::string, uint64_t>> fields;  // (field name, slot), in source order

    static CompiledPattern wildcard() { return CompiledPattern{}; }
    // Takes over the caller's count of the word.
    static CompiledPattern literal_of(values::Value word) {
        CompiledPattern p;
        p.kind = PatternKind::Literal;
        p.literal = OwnedWord::adopt(word);
        return p;
    }
    static CompiledPattern variable(uint64_t slot) {
        CompiledPattern p;
        p.kind = PatternKind::Variable;
        p.slot = slot;
        return p;
    }
    static CompiledPattern alternatives(std::vector<CompiledPattern> options) {
        CompiledPattern p;
        p.kind = PatternKind::Alternatives;
        p.children = std::move(options);
        return p;
    }
    static CompiledPattern tuple(std::vector<CompiledPattern> elements) {
        CompiledPattern p;
        p.kind = PatternKind::Tuple;
        p.children = std::move(elements);
        return p;
    }
    static CompiledPattern star(uint64_t slot) {
        CompiledPattern p;
        p.kind = PatternKind::Star;
        p.slot = slot;
        return p;
    }
    static CompiledPattern struct_of(std::string name, std::optional<std::string> variant,
                                     std::vector<std::pair<std::string, uint64_t>> fields) {
        CompiledPattern p;
        p.kind = PatternKind::Struct;
        p.name = std::move(name);
        p.variant = std::move(variant);
        p.fields = std::move(fields);
        return p;
    }
    static CompiledPattern enum_of(std::string enum_name, std::string variant_name) {
        CompiledPattern p;
        p.kind = PatternKind::Enum;
        p.name = std::move(enum_name);
        p.variant = std::move(variant_name);
        return p;
    }
};

}  // namespace morvel::compiler
