#include "objects/types/operator_methods.h"

namespace morvel::types {

static_assert(kOperatorMethods.size() == 23);

std::optional<OperatorMethod> operator_method_for_symbol(std::string_view symbol, uint8_t operands) {
    for (const OperatorMethodRow& row : kOperatorMethods)
        if (row.operands == operands && row.symbol == symbol) return row.id;
    return std::nullopt;
}

bool is_operator_method_name(std::string_view name) {
    for (const OperatorMethodRow& row : kOperatorMethods)
        if (row.method == name) return true;
    return false;
}

}  // namespace morvel::types
