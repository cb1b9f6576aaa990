// Operator expressions: two-operand operators with a fixed or looked-up opcode, shifts, prefix
// operators and `not`. The grammar settles precedence and associativity, so every binary node
// holds exactly its two operands and the IR nests as the tree does. Operator tokens may sit in
// a named wrapper (`add_sub_op` and the like), which is then one of the operand children:
// that is why binary operators take the first and the last operand child.
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "ir/operators.h"
#include "lower/converter_table.h"
#include "lower/operator_text.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// The operators each grammar node accepts; their symbols are the operator table's.
using OperatorTable = std::span<const IROpCode>;

constexpr IROpCode kAdditive[] = {IROpCode::Add, IROpCode::Sub};
constexpr IROpCode kMultiplicative[] = {IROpCode::Mul, IROpCode::TrueDiv, IROpCode::FloorDiv, IROpCode::Mod};
constexpr IROpCode kShifts[] = {IROpCode::LShift, IROpCode::RShift};
constexpr IROpCode kPrefix[] = {IROpCode::Neg, IROpCode::Pos, IROpCode::BNot};

std::optional<IROpCode> look_up(OperatorTable table, std::string_view text) {
    return ir::operator_with_symbol(table, text);
}

// Both operands, the first converted first; the first error is returned.
ConvertResult make_binary(Converter& cv, IROpCode opcode, TSNode first, TSNode last, TSNode span) {
    MORVEL_TRY_ASSIGN(IR left, cv.convert(first));
    MORVEL_TRY_ASSIGN(IR right, cv.convert(last));
    return Converter::make_op(opcode, ir::node_list(std::move(left), std::move(right)), span);
}

// A repaired tree may leave a binary node with fewer than two operands: one stands alone,
// none gives None.
ConvertResult lone_operand(Converter& cv, std::span<const TSNode> operands) {
    if (operands.empty()) return IR::none();
    return cv.convert(operands.front());
}

// The operator of an additive or multiplicative node: the first child that yields a text.
std::string_view binary_operator_text(Converter& cv, TSNode node) {
    for (TSNode child : cv.children(node)) {
        const std::string_view kind = Converter::kind(child);
        if (kind.ends_with("_op")) {
            for (TSNode token : cv.children(child)) {
                const std::string_view text = trim_blanks(cv.text(token));
                if (!text.empty()) return text;
            }
        } else if (!ts_node_is_named(child)) {
            const std::string_view text = trim_blanks(cv.text(child));
            if (!text.empty() && text != "(" && text != ")") return text;
        }
    }
    return {};
}

ConvertResult convert_table_binary(Converter& cv, TSNode node, OperatorTable table) {
    const NodeList operands = cv.named_children(node);
    if (operands.size() < 2) return lone_operand(cv, operands);
    const std::string_view text = binary_operator_text(cv, node);
    const std::optional<IROpCode> opcode = look_up(table, text);
    if (!opcode) return err(convert_error(ConvertErrorKind::UnknownOperator, {text}));
    return make_binary(cv, *opcode, operands.front(), operands.back(), node);
}

// The first non-blank anonymous child of a node, skipping lone parentheses when asked.
std::string_view first_token_text(Converter& cv, TSNode node, bool skip_parentheses) {
    for (TSNode token : cv.children(node)) {
        if (ts_node_is_named(token)) continue;
        const std::string_view text = trim_blanks(cv.text(token));
        if (text.empty() || (skip_parentheses && (text == "(" || text == ")"))) continue;
        return text;
    }
    return {};
}

}  // namespace

ConvertResult convert_fixed_binary(Converter& cv, TSNode node, const KindArgs& args) {
    const NodeList operands = cv.named_children(node);
    if (operands.size() < 2) return lone_operand(cv, operands);
    return make_binary(cv, args.opcode, operands.front(), operands.back(), node);
}

ConvertResult convert_additive(Converter& cv, TSNode node, const KindArgs&) {
    return convert_table_binary(cv, node, kAdditive);
}

ConvertResult convert_multiplicative(Converter& cv, TSNode node, const KindArgs&) {
    return convert_table_binary(cv, node, kMultiplicative);
}

ConvertResult convert_shift(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList operands = cv.named_children(node);
    if (operands.size() < 2) return lone_operand(cv, operands);
    std::string_view text;
    for (TSNode child : cv.children(node)) {
        if (!Converter::is(child, "shift_op")) continue;
        text = first_token_text(cv, child, false);
        if (!text.empty()) break;
    }
    const std::optional<IROpCode> opcode = look_up(kShifts, text);
    if (!opcode) return err(convert_error(ConvertErrorKind::UnknownShiftOperator, {text}));
    return make_binary(cv, *opcode, operands.front(), operands.back(), node);
}

ConvertResult convert_unary(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList operands = cv.named_children(node);
    if (operands.empty()) return IR::none();
    std::string_view text;
    for (TSNode child : operands) {
        if (!Converter::is(child, "unary_op")) continue;
        text = first_token_text(cv, child, false);
        if (!text.empty()) break;
    }
    if (text.empty()) text = first_token_text(cv, node, true);

    const std::optional<IROpCode> opcode = look_up(kPrefix, text);
    // An operator this converter does not know leaves the operand as it is.
    MORVEL_TRY_ASSIGN(IR operand, cv.convert(operands.back()));
    if (!opcode) return operand;
    return Converter::make_op(*opcode, ir::node_list(std::move(operand)), node);
}

ConvertResult convert_bool_not(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList operands = cv.named_children(node);
    if (operands.empty()) return IR::none();
    MORVEL_TRY_ASSIGN(IR operand, cv.convert(operands.back()));
    return Converter::make_op_unplaced(IROpCode::Not, ir::node_list(std::move(operand)));
}

}  // namespace morvel::frontend
