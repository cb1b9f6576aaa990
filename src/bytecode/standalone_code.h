// The standalone compiler's output: StandaloneCode, one compiled module or function with the
// fields of a code object (no code_hash) whose constants, defaults and pattern literals are
// morvel::abi::Value words, and StandaloneProgram, the module code with the one function table
// that every function value of every code record indexes. Each record owns the references of
// its words; the records are move-only.
#pragma once

#include "abi/value.h"
#include "bytecode/code_object.h"
#include "bytecode/instruction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvel::compiler {

// A compiled pattern of the standalone compiler: the shape of CompiledPattern with a
// morvel::abi::Value literal, which the record owns.
struct StandalonePattern {
    PatternKind kind = PatternKind::Wildcard;
    morvel::abi::Value literal = morvel::abi::vm_none();
    uint64_t slot = 0;
    std::vector<StandalonePattern> children;
    std::string name;
    std::optional<std::string> variant;
    std::vector<std::pair<std::string, uint64_t>> fields;

    StandalonePattern() = default;
    StandalonePattern(StandalonePattern&& other) noexcept;
    StandalonePattern& operator=(StandalonePattern&& other) noexcept;
    StandalonePattern(const StandalonePattern&) = delete;
    StandalonePattern& operator=(const StandalonePattern&) = delete;
    ~StandalonePattern();

    // The factories of CompiledPattern, so that one pattern builder serves both compilers.
    static StandalonePattern wildcard() { return StandalonePattern(); }
    // Takes over the caller's reference of the word.
    static StandalonePattern literal_of(morvel::abi::Value word);
    static StandalonePattern variable(uint64_t slot);
    static StandalonePattern star(uint64_t slot);
    static StandalonePattern alternatives(std::vector<StandalonePattern> options);
    static StandalonePattern tuple(std::vector<StandalonePattern> elements);
    static StandalonePattern struct_of(std::string name, std::optional<std::string> variant,
                                       std::vector<std::pair<std::string, uint64_t>> fields);
    static StandalonePattern enum_of(std::string enum_name, std::string variant_name);
};

struct StandaloneCode {
    std::vector<Instruction> bytecode;
    std::vector<morvel::abi::Value> constants;
    std::vector<std::string> names;
    std::vector<std::string> varnames;
    std::vector<morvel::abi::Value> defaults;
    std::string name = "<module>";
    std::vector<std::string> freevars;
    std::vector<uint32_t> line_table;
    std::vector<StandalonePattern> patterns;
    SlotMap slotmap;
    uint64_t nlocals = 0;
    uint64_t nargs = 0;
    uint64_t complexity = 0;
    std::optional<uint64_t> max_stack_depth;  // from the verifier's depth analysis; none when it refused
    BodyIr body_ir;
    int32_t vararg_idx = -1;
    bool is_pure = false;

    StandaloneCode() = default;
    StandaloneCode(StandaloneCode&& other) noexcept { *this = std::move(other); }
    StandaloneCode& operator=(StandaloneCode&& other) noexcept;
    StandaloneCode(const StandaloneCode&) = delete;
    StandaloneCode& operator=(const StandaloneCode&) = delete;
    ~StandaloneCode();
};

struct StandaloneProgram {
    StandaloneCode module;
    std::vector<StandaloneCode> functions;
};

}  // namespace morvel::compiler
