#include "bytecode/opcode.h"

namespace morvel::compiler {

std::optional<OpCode> opcode_from_name(std::string_view name) {
    // A linear scan: only tools and tests look opcodes up by name.
    for (unsigned byte = kFirstOpcodeByte; byte <= kLastOpcodeByte; ++byte) {
        if (kOpcodeTable[byte].name == name) return static_cast<OpCode>(byte);
    }
    return std::nullopt;
}

}  // namespace morvel::compiler
