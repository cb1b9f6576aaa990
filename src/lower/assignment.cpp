// Converters of assignments: plain, chained, unpacking, attribute and item assignments, and
// decorated assignments, together with the target form of a parenthesised unpacking list.
#include "lower/assignment.h"

#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

IR build_assignment(IR target, IR value, uint64_t start_byte, uint64_t end_byte) {
    ir::OpNode op;
    op.start_byte = start_byte;
    op.end_byte = end_byte;
    if (target.is(ir::IRKind::Tuple)) {
        op.opcode = IROpCode::SetLocals;
        op.args = ir::node_list(std::move(target), std::move(value), IR::make_bool(true));
    } else if (target.is_op(IROpCode::GetItem) || target.is_op(IROpCode::GetAttr)) {
        // The member's object and key become the store's leading arguments; the member's own
        // positions and kwargs are not carried over.
        op.opcode = target.is_op(IROpCode::GetItem) ? IROpCode::SetItem : IROpCode::SetAttr;
        op.args = std::move(target.op().args);
        op.args.push_back(std::move(value));
    } else {
        op.opcode = IROpCode::SetLocals;
        op.args = ir::node_list(IR::make_tuple(ir::node_list(std::move(target))), std::move(value),
                                IR::make_bool(false));
    }
    return IR::make_op(std::move(op));
}

ConvertResult convert_assignment(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    size_t decorators = 0;
    while (decorators < children.size() && Converter::is(children[decorators], "decorator")) ++decorators;
    // Every target sits between the decorators and the value; without one there is no lvalue.
    if (children.size() < 2 || decorators + 2 > children.size())
        return err(convert_error(ConvertErrorKind::AssignmentTooFewChildren));
    const size_t value_index = children.size() - 1;
    const size_t target_count = value_index - decorators;

    MORVEL_TRY_ASSIGN(IR value, cv.convert(children[value_index]));
    if (decorators > 0) {
        if (target_count > 1) return err(convert_error(ConvertErrorKind::DecoratorsOnChainedAssignment));
        // The decorator written nearest the target applies first.
        for (size_t i = decorators; i-- > 0;) {
            MORVEL_TRY_ASSIGN(IR decorator, cv.convert(children[i]));
            ir::CallNode call;  // a decorator call stands nowhere in the source: bytes 0 and 0
            call.func = std::move(decorator);
            call.args = ir::node_list(std::move(value));
            value = IR::make_call(std::move(call));
        }
    }

    // a = b = v assigns v to b first, and that assignment is the value assigned to a.
    for (size_t i = value_index; i-- > decorators;) {
        MORVEL_TRY_ASSIGN(IR target, cv.convert(children[i]));
        value = build_assignment(std::move(target), std::move(value), Converter::start_byte(node),
                                 Converter::end_byte(node));
    }
    return value;
}

ConvertResult convert_unpack_items(Converter& cv, TSNode node, const KindArgs&) {
    // Its own converter, so that a parenthesised single item still becomes a one-element Tuple.
    MORVEL_TRY_ASSIGN(std::vector<IR> items, cv.convert_all(cv.named_children(node)));
    return IR::make_tuple(std::move(items));
}

}  // namespace morvel::frontend
