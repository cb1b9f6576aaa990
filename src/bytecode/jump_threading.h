// thread_jumps: the peephole pass both compilers run on a finished instruction vector before the
// code object is built. It points each unconditional jump at the end of its jump chain, turns a
// jump to the next instruction into Nop, drops DupTop/PopTop pairs and whatever cannot be
// reached, removes every Nop, and renumbers all jump targets in the compacted code.
#pragma once

#include "bytecode/instruction.h"

#include <cstdint>
#include <span>
#include <vector>

namespace morvel::compiler {

struct ThreadedCode {
    std::vector<Instruction> bytecode;
    std::vector<uint32_t> line_table;  // one entry per kept instruction
};

// `line_table` may be shorter than `bytecode`; a missing entry counts as position 0. A target that
// named a removed instruction names the first kept instruction after it, and a target at the
// old end of the code names the new end.
ThreadedCode thread_jumps(std::span<const Instruction> bytecode, std::span<const uint32_t> line_table);

}  // namespace morvel::compiler
