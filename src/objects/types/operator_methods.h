// The fixed method names under which struct types overload operators. An operator defined in a
// struct or trait body is stored as an ordinary instance method of that name; the dispatch loop
// and the Python proxy call it with the instance first; a right operand's method serves only
// operators whose operands can change places (and the mirrored comparison in the dispatch loop).
#pragma once

#include "ir/operators.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::types {

enum class OperatorMethod : uint8_t {
#define MORVEL_OPERATOR_METHOD(id, op) id,
#include "objects/types/operator_methods.def"
#undef MORVEL_OPERATOR_METHOD
};

struct OperatorMethodRow {
    OperatorMethod id;
    std::string_view symbol;  // as written in source
    std::string_view method;
    uint8_t operands;         // 2 binary, 1 unary
};

inline constexpr std::array kOperatorMethods = {
#define MORVEL_OPERATOR_METHOD(id, op)                                                        \
    OperatorMethodRow{OperatorMethod::id, ir::operator_symbol(ir::IROpCode::op), ir::operator_method(ir::IROpCode::op), \
                      ir::operator_operands(ir::IROpCode::op)},
#include "objects/types/operator_methods.def"
#undef MORVEL_OPERATOR_METHOD
};

// Hashing a struct value calls this method when the type defines it.
inline constexpr std::string_view kHashMethodName = "op_hash";

constexpr std::string_view operator_method_name(OperatorMethod id) {
    return kOperatorMethods[static_cast<uint8_t>(id)].method;
}

// Whether `a op b` may be computed by b's method with b first: only where the operands can
// change places (s.op_sub(1) is s - 1, not 1 - s). Comparisons mirror instead.
constexpr bool operands_commute(OperatorMethod id) {
    switch (id) {
        case OperatorMethod::Add:
        case OperatorMethod::Mul:
        case OperatorMethod::BAnd:
        case OperatorMethod::BOr:
        case OperatorMethod::BXor:
        case OperatorMethod::Eq:
        case OperatorMethod::Ne: return true;
        default: return false;
    }
}

// The method of an operator symbol with that many operands, or nothing.
std::optional<OperatorMethod> operator_method_for_symbol(std::string_view symbol, uint8_t operands);

// Whether a method name is one of the operator method names (op_hash excluded).
bool is_operator_method_name(std::string_view name);

}  // namespace morvel::types
