// What operators.def says about each IR operator, as constexpr lookups: the Python member name,
// the operand count, the source symbol and the struct method name. The bytecode layer adds the
// instruction column (bytecode/operator_instructions.h), which this layer cannot name.
#pragma once

#include "ir/ir_enums.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace morvel::ir {

struct OperatorRow {
    IROpCode code;
    std::string_view python;  // member name of the Python OpCode enum
    uint8_t operands;         // of a plain operator or an operator method
    std::string_view symbol;  // empty: no source text of its own
    std::string_view method;  // empty: struct types cannot define it
};

// Indexed by code minus 1, like kIrOpcodeNames.
inline constexpr std::array<OperatorRow, kIrOpcodeCount> kOperators = {{
#define MORVEL_IR_OPERATOR(name, value, python, instruction, operands, symbol, method) \
    OperatorRow{IROpCode::name, python, operands, symbol, method},
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR
}};

constexpr const OperatorRow& operator_row(IROpCode code) { return kOperators[static_cast<uint8_t>(code) - 1]; }

constexpr std::string_view operator_symbol(IROpCode code) { return operator_row(code).symbol; }
constexpr std::string_view operator_method(IROpCode code) { return operator_row(code).method; }
constexpr uint8_t operator_operands(IROpCode code) { return operator_row(code).operands; }

// The operator among `candidates` whose symbol is `text`: a grammar node accepts only its own
// operators, so the caller names them.
constexpr std::optional<IROpCode> operator_with_symbol(std::span<const IROpCode> candidates, std::string_view text) {
    for (IROpCode code : candidates)
        if (operator_symbol(code) == text) return code;
    return std::nullopt;
}

}  // namespace morvel::ir
