// The constant attributes of the engine module: the opcode names offered to Python tools and
// the builtins the JIT may treat as pure. The opcode names come from opcodes.def.
#pragma once

#include "bytecode/opcode.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvel::engine {

struct ExportedOpcode {
    const char* name;
    uint8_t number;
};

inline constexpr size_t kExportedOpcodeCount = 64;

namespace detail {
// The exported rows of the opcode table, placed by their position: insertion order is the
// dict's iteration order.
constexpr std::array<ExportedOpcode, kExportedOpcodeCount> exported_opcodes() {
    std::array<ExportedOpcode, kExportedOpcodeCount> out{};
    for (unsigned byte = compiler::kFirstOpcodeByte; byte <= compiler::kLastOpcodeByte; ++byte) {
        const compiler::OpcodeInfo& info = compiler::kOpcodeTable[byte];
        if (info.exported_position >= 0) out[static_cast<size_t>(info.exported_position)] = {info.exported.data(), static_cast<uint8_t>(byte)};
    }
    return out;
}

constexpr bool every_position_once() {
    std::array<int, kExportedOpcodeCount> seen{};
    for (unsigned byte = compiler::kFirstOpcodeByte; byte <= compiler::kLastOpcodeByte; ++byte) {
        const compiler::OpcodeInfo& info = compiler::kOpcodeTable[byte];
        if (info.exported.empty() != (info.exported_position < 0)) return false;
        if (info.exported_position < 0) continue;
        if (static_cast<size_t>(info.exported_position) >= kExportedOpcodeCount) return false;
        if (seen[static_cast<size_t>(info.exported_position)]++ != 0) return false;
    }
    for (int count : seen)
        if (count != 1) return false;
    return true;
}
static_assert(every_position_once(), "OPCODES positions in opcodes.def must run 0 to 63, each once");
}  // namespace detail

// LOAD_NAME and STORE_NAME are the VM's scope load and store.
inline constexpr std::array<ExportedOpcode, kExportedOpcodeCount> kExportedOpcodes = detail::exported_opcodes();

inline constexpr const char* kJitPureBuiltins[] = {
    "abs", "all", "any", "bool", "complex", "dict", "divmod", "enumerate", "filter",
    "float", "fold", "int", "len", "list", "map", "max", "min", "pow",
    "range", "reduce", "round", "set", "sorted", "str", "sum", "tuple", "zip",
};
static_assert(sizeof(kJitPureBuiltins) / sizeof(kJitPureBuiltins[0]) == 27);

}  // namespace morvel::engine
