// Joined f-string parts that keep their int words. An f-string formats each value (FormatValue)
// and joins the texts (BuildString); an int's text is made as a str only to be copied once and
// dropped. Where the run form can prove which words a BuildString joins, the int words are left
// on the stack as they are and the join writes their digits itself: the FormatValues without a
// spec or conversion become FormatPart, the BuildString JoinParts.
//
// The proof: each part the BuildString takes is pushed by a FormatValue or by a LoadConst of a
// word that is no int, within a straight run of instructions that go on to the next one, which
// no jump enters and which leave each part where it lies until the join. An int word at a
// JoinParts is then always a FormatPart's value, whichever loop runs the instructions (a
// FormatPart run as its public FormatValue leaves a str, which both joins take alike).
#pragma once

#include "bytecode/instruction.h"
#include "values/value.h"

#include <span>
#include <vector>

namespace morvel::compiler {

// Marks the FormatParts and JoinParts of `run`, the run form of `bytecode` over `constants`,
// where its bytes are still the public ones.
void mark_format_parts(std::span<const Instruction> bytecode, std::span<const values::Value> constants,
                       std::vector<Instruction>& run);

}  // namespace morvel::compiler
