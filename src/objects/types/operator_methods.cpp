#include "objects/types/operator_methods.h"

namespace morvel::types {

static_assert(kOperatorMethods.size() == 23);

// Every row names an operator that has a method, and every operator with a method has a row:
// together with the size, the list and the operator table agree whole.
constexpr bool every_row_has_a_method() {
    for (const OperatorMethodRow& row : kOperatorMethods)
        if (row.method.empty() || row.symbol.empty() || row.operands == 0) return false;
    return true;
}
static_assert(every_row_has_a_method());

constexpr size_t operators_with_methods() {
    size_t count = 0;
    for (const ir::OperatorRow& row : ir::kOperators) count += row.method.empty() ? 0 : 1;
    return count;
}
static_assert(operators_with_methods() == kOperatorMethods.size());

constexpr bool methods_are_distinct() {
    for (size_t i = 0; i < kOperatorMethods.size(); ++i)
        for (size_t j = i + 1; j < kOperatorMethods.size(); ++j)
            if (kOperatorMethods[i].method == kOperatorMethods[j].method) return false;
    return true;
}
static_assert(methods_are_distinct());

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
