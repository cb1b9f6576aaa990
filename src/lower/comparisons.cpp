// Comparisons. One grammar node holds a whole chain `a < b <= c`; a chain of several
// operators becomes the pairwise comparisons joined from the left with And, each inner
// operand standing, as a separate copy, in the two comparisons it belongs to.
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "ir/ir_children.h"
#include "ir/ir_tree_ops.h"
#include "ir/operators.h"
#include "lower/converter_table.h"
#include "lower/operator_text.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// The comparison operators; their symbols are the operator table's.
constexpr IROpCode kComparisons[] = {IROpCode::Lt, IROpCode::Le, IROpCode::Gt,    IROpCode::Ge, IROpCode::Eq,
                                     IROpCode::Ne, IROpCode::In, IROpCode::NotIn, IROpCode::Is, IROpCode::IsNot};

Result<IROpCode, ConvertError> comparison_opcode(const std::string& text) {
    if (auto opcode = ir::operator_with_symbol(kComparisons, text)) return *opcode;
    return err(convert_error(ConvertErrorKind::UnknownComparisonOperator, {text}));
}

// The words of a comp_op joined by one space: `not   in` reads "not in".
std::string comparison_operator_text(Converter& cv, TSNode comp_op) {
    std::string text;
    for (TSNode token : cv.children(comp_op)) {
        if (ts_node_is_named(token)) continue;
        const std::string_view word = trim_blanks(cv.text(token));
        if (word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

size_t node_count(const IR& root) {
    size_t count = 0;
    std::vector<const IR*> pending{&root};
    while (!pending.empty()) {
        const IR* node = pending.back();
        pending.pop_back();
        ++count;
        ir::for_each_child(*node, [&](const IR& child) { pending.push_back(&child); });
    }
    return count;
}

Result<IR, ConvertError> budgeted_copy(Converter& cv, const IR& operand) {
    if (!cv.charge_copies(node_count(operand)))
        return err(convert_error(ConvertErrorKind::ComparisonTooLarge, {std::to_string(kMaxComparisonCopyNodes)}));
    return ir::clone_ir(operand);
}

}  // namespace

ConvertResult convert_comparison(Converter& cv, TSNode node, const KindArgs&) {
    std::vector<IR> operands;
    std::vector<std::string> operators;
    for (TSNode child : cv.children(node)) {
        if (Converter::is(child, "comp_op")) {
            std::string text = comparison_operator_text(cv, child);
            if (!text.empty()) operators.push_back(std::move(text));
        } else if (ts_node_is_named(child) && !Converter::is_comment(child)) {
            MORVEL_TRY_ASSIGN(IR operand, cv.convert(child));
            operands.push_back(std::move(operand));
        }
    }
    if (operands.size() < 2 || operators.empty())
        return err(convert_error(ConvertErrorKind::ComparisonInvalidStructure));

    if (operators.size() == 1) {
        MORVEL_TRY_ASSIGN(IROpCode opcode, comparison_opcode(operators[0]));
        return Converter::make_op(opcode, ir::node_list(std::move(operands[0]), std::move(operands[1])), node);
    }
    // A damaged tree may hold fewer operands than the operators need; never read past them.
    if (operands.size() < operators.size() + 1)
        return err(convert_error(ConvertErrorKind::ComparisonInvalidStructure));

    std::optional<IR> chain;
    for (size_t j = 0; j < operators.size(); ++j) {
        MORVEL_TRY_ASSIGN(IROpCode opcode, comparison_opcode(operators[j]));
        // An operand's first use is as the right side of a pair and copies it, unless it is
        // the last operand; its second use, as the left side, takes the original.
        IR left = std::move(operands[j]);
        IR right;
        if (j + 1 == operators.size()) {
            right = std::move(operands[j + 1]);
        } else {
            MORVEL_TRY_ASSIGN(right, budgeted_copy(cv, operands[j + 1]));
        }
        IR pair = Converter::make_op_unplaced(opcode, ir::node_list(std::move(left), std::move(right)));
        chain = chain ? Converter::make_op_unplaced(IROpCode::And, ir::node_list(std::move(*chain), std::move(pair)))
                      : std::move(pair);
    }
    return std::move(*chain);
}

}  // namespace morvel::frontend
