// The instruction column of ir/operators.def, which only this layer can name: the instruction a
// plain IR operator compiles to. The compilers read it; the checks below hold the operator rows
// and the opcode rows to each other.
#pragma once

#include "bytecode/opcode.h"
#include "ir/operators.h"

#include <optional>

namespace morvel::compiler {

namespace operator_instruction_tokens {
// One constant per opcode and NoInstruction, so the operator rows' instruction tokens expand to
// values.
#define MORVEL_OPCODE(name, ...) inline constexpr std::optional<OpCode> name = OpCode::name;
#include "bytecode/opcodes.def"
#undef MORVEL_OPCODE
inline constexpr std::optional<OpCode> NoInstruction = std::nullopt;
}  // namespace operator_instruction_tokens

// The instruction of a plain operator; nothing for the operators with rules of their own.
constexpr std::optional<OpCode> operator_instruction(ir::IROpCode code) {
    switch (code) {
#define MORVEL_IR_OPERATOR(name, value, python, instruction, ...) \
    case ir::IROpCode::name: return operator_instruction_tokens::instruction;
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR
    }
    return std::nullopt;
}

namespace detail {
// A plain operator's instruction takes exactly its operands and leaves one value (the
// operand-free ones take none), and the operators before Div keep the byte of their IR code,
// as the two tables have always numbered them alike.
constexpr bool operator_rows_fit_opcode_rows() {
    for (const ir::OperatorRow& row : ir::kOperators) {
        const std::optional<OpCode> instruction = operator_instruction(row.code);
        if (!instruction) continue;
        const OpcodeInfo& info = opcode_info(*instruction);
        if (info.flow != FlowKind::Next) return false;
        const StackPops wanted = row.operands == 2 ? StackPops::Two : row.operands == 1 ? StackPops::One : StackPops::Zero;
        if (info.pops != wanted || (row.operands > 0 && info.pushes != StackPushes::One)) return false;
        const auto code = static_cast<uint8_t>(row.code);
        if (code < static_cast<uint8_t>(ir::IROpCode::Div) && opcode_byte(*instruction) != code) return false;
    }
    return true;
}
static_assert(operator_rows_fit_opcode_rows(), "an operator row in ir/operators.def disagrees with its opcode row");
}  // namespace detail

}  // namespace morvel::compiler
