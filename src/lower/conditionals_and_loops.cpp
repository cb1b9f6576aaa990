// Converters of the conditional expression (if, elif, else) and of the loop and jump
// statements (while, for, break, continue, return).
#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// The condition and consequence of an `if` or `elif`, read from their grammar fields: a
// condition may itself be a block expression, so the kind of a child cannot tell the two apart.
struct Branch {
    std::optional<IR> condition;
    std::optional<IR> consequence;
};

Result<Branch, ConvertError> convert_branch(Converter& cv, TSNode node) {
    Branch branch;
    if (std::optional<TSNode> condition = Converter::field(node, "condition")) {
        MORVEL_TRY_ASSIGN(branch.condition, cv.convert(*condition));
    }
    if (std::optional<TSNode> consequence = Converter::field(node, "consequence")) {
        MORVEL_TRY_ASSIGN(branch.consequence, cv.convert(*consequence));
    }
    return branch;
}

}  // namespace

ConvertResult convert_if_expr(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.empty()) return IR::none();

    MORVEL_TRY_ASSIGN(Branch first, convert_branch(cv, node));
    std::vector<IR> branches;
    if (first.condition && first.consequence)
        branches.push_back(IR::make_tuple(ir::node_list(std::move(*first.condition), std::move(*first.consequence))));
    std::optional<IR> else_part;
    for (TSNode child : children) {
        if (Converter::is(child, "elif_clause")) {
            MORVEL_TRY_ASSIGN(IR branch, cv.convert(child));
            branches.push_back(std::move(branch));
        } else if (Converter::is(child, "else_clause")) {
            MORVEL_TRY_ASSIGN(else_part, cv.convert(child));
        }
    }

    std::vector<IR> args = ir::node_list(IR::make_tuple(std::move(branches)));
    if (else_part) args.push_back(std::move(*else_part));
    return Converter::make_op(IROpCode::OpIf, std::move(args), node);
}

ConvertResult convert_elif_clause(Converter& cv, TSNode node, const KindArgs&) {
    MORVEL_TRY_ASSIGN(Branch branch, convert_branch(cv, node));
    return IR::make_tuple(ir::node_list(branch.condition ? std::move(*branch.condition) : IR::none(),
                                        branch.consequence ? std::move(*branch.consequence) : IR::none()));
}

ConvertResult convert_else_clause(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.empty()) return IR::none();
    return cv.convert(children.front());
}

ConvertResult convert_while_stmt(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.size() < 2) return err(convert_error(ConvertErrorKind::WhileStmtIncomplete));
    MORVEL_TRY_ASSIGN(IR condition, cv.convert(children[0]));
    MORVEL_TRY_ASSIGN(IR body, cv.convert(children[1]));
    return Converter::make_op(IROpCode::OpWhile, ir::node_list(std::move(condition), std::move(body)), node);
}

ConvertResult convert_for_stmt(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.size() < 3) return err(convert_error(ConvertErrorKind::ForStmtIncomplete));
    // The target keeps its assignment-target form (a Ref or a Tuple); the loop binds it.
    MORVEL_TRY_ASSIGN(IR target, cv.convert(children[0]));
    MORVEL_TRY_ASSIGN(IR iterable, cv.convert(children[1]));
    MORVEL_TRY_ASSIGN(IR body, cv.convert(children[2]));
    return Converter::make_op(IROpCode::OpFor, ir::node_list(std::move(target), std::move(iterable), std::move(body)),
                              node);
}

// A loop jump keeps its span: outside a loop it is a compile error, reported at its line.
ConvertResult convert_break_stmt(Converter&, TSNode node, const KindArgs&) {
    return Converter::make_op(IROpCode::OpBreak, {}, node);
}

ConvertResult convert_continue_stmt(Converter&, TSNode node, const KindArgs&) {
    return Converter::make_op(IROpCode::OpContinue, {}, node);
}

ConvertResult convert_return_stmt(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    IR value;
    if (!children.empty()) {
        MORVEL_TRY_ASSIGN(value, cv.convert(children.front()));
    }
    return Converter::make_op_unplaced(IROpCode::OpReturn, ir::node_list(std::move(value)));
}

}  // namespace morvel::frontend
