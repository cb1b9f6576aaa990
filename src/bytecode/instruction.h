// Instruction: one bytecode instruction, 8 bytes: the 32-bit argument at offset 0, then the opcode
// byte at offset 4, then three bytes of padding. The VM, the JIT's recorder and the hashes read
// this layout; Python sees an instruction as the pair (opcode byte, argument).
#pragma once

#include "bytecode/opcode.h"

#include <cstddef>
#include <cstdint>

namespace morvel::compiler {

struct Instruction {
    uint32_t arg = 0;
    OpCode op = OpCode::Nop;

    friend constexpr bool operator==(const Instruction&, const Instruction&) = default;
};

static_assert(sizeof(Instruction) == 8);
static_assert(alignof(Instruction) == 4);
static_assert(offsetof(Instruction, arg) == 0);
static_assert(offsetof(Instruction, op) == 4);

constexpr Instruction make_instruction(OpCode op, uint32_t arg = 0) { return Instruction{arg, op}; }

}  // namespace morvel::compiler
