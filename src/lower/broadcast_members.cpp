// Broadcast members `.[...]`: one operation applied to every element of the value before it.
// The result records the target, the operation and its kind; operator tokens become Strings
// of their text as written. A nested broadcast `.[.[...]]` becomes a one-parameter lambda
// over the hidden name "__bcast_x__" that broadcasts over each element.
#include <string>

#include "lower/converter_table.h"
#include "lower/members.h"

namespace morvel::frontend {

using ir::BroadcastType;
using ir::IR;
using ir::IROpCode;

namespace {

// Converts a broadcast member into a Broadcast node. convert_broadcast_member unwraps the syntax
// node, convert_operation picks a helper by node kind, and the Operation it returns is moved into
// the node beside the target. A nested broadcast calls convert_broadcast_member again with the
// hidden parameter as its target, so the functions recurse into each other. The first conversion
// error is returned and no node is built.
constexpr std::string_view kElementParameter = "__bcast_x__";

// Everything about the broadcast except its target. Only binary_operation fills the operand; the
// other forms leave it empty.
struct Operation {
    IR operator_;
    std::optional<IR> operand;
    BroadcastType type = BroadcastType::Lambda;
};

using OperationResult = Result<Operation, ConvertError>;

// `+ 1`: the operator token's text and the converted operand.
OperationResult binary_operation(Converter& cv, TSNode binary, BroadcastType type, ConvertErrorKind too_few) {
    const NodeList parts = cv.named_children(binary);
    // Plain binary operations and binary conditions both come through here, so the caller supplies
    // the error that fits.
    if (parts.size() < 2) return err(convert_error(too_few));
    IR operator_text = IR::make_string(std::string(cv.text(parts[0])));
    MORVEL_TRY_ASSIGN(IR operand, cv.convert(parts[1]));
    return Operation{std::move(operator_text), std::move(operand), type};
}

// All three shapes of condition get the type If. A binary one such as `> 0` gives the String ">"
// and the operand 0, a unary one gives only its text, and any other expression gives its converted
// predicate.
OperationResult if_operation(Converter& cv, TSNode node) {
    const NodeList parts = cv.named_children(node);
    if (parts.empty()) return err(convert_error(ConvertErrorKind::BroadcastIfNoCondition));
    const TSNode condition = parts[0];
    if (Converter::is(condition, "broadcast_binary"))
        return binary_operation(cv, condition, BroadcastType::If, ConvertErrorKind::BroadcastIfBinaryNotEnoughChildren);
    if (Converter::is(condition, "broadcast_unary"))
        return Operation{IR::make_string(std::string(cv.text(condition))), std::nullopt, BroadcastType::If};
    MORVEL_TRY_ASSIGN(IR predicate, cv.convert(condition));
    return Operation{std::move(predicate), std::nullopt, BroadcastType::If};
}

// `~> f` and `~~ g`: Op [function, None].
OperationResult nd_operation(Converter& cv, TSNode node, IROpCode opcode, BroadcastType type, ConvertErrorKind missing) {
    const NodeList parts = cv.named_children(node);
    if (parts.empty()) return err(convert_error(missing));
    MORVEL_TRY_ASSIGN(IR function, cv.convert(parts[0]));
    // The function travels inside an Op in the operator field, so the separate operand stays
    // empty.
    return Operation{Converter::make_op_unplaced(opcode, ir::node_list(std::move(function), IR::none())), std::nullopt,
                     type};
}

OperationResult nested_operation(Converter& cv, TSNode inner) {
    // Lives until the function returns, so it spans the recursive conversion below; its error is
    // checked before going deeper.
    const Converter::Level level(cv);
    if (level.error()) return err(*level.error());
    // For `.[.[+ 1]]` the body is a Broadcast with target __bcast_x__, operator "+" and operand 1,
    // and the lambda around it becomes the outer operator. Deeper levels can reuse the name,
    // because each level reads its parameter as the target, outside the next lambda.
    MORVEL_TRY_ASSIGN(IR body, convert_broadcast_member(cv, inner, Converter::make_hidden_ref(kElementParameter)));
    // A parameter is a pair of name and None, and the lambda takes a Tuple of such pairs, so the
    // single one is wrapped twice: (("__bcast_x__", None),).
    std::vector<IR> parameter = ir::node_list(IR::make_string(std::string(kElementParameter)), IR::none());
    std::vector<IR> parameters;
    parameters.push_back(IR::make_tuple(std::move(parameter)));
    IR lambda = Converter::make_op_unplaced(IROpCode::OpLambda,
                                            ir::node_list(IR::make_tuple(std::move(parameters)), std::move(body)));
    return Operation{std::move(lambda), std::nullopt, BroadcastType::Lambda};
}

// A kind without a branch here falls through to the general conversion and becomes a Lambda
// operation, so a new broadcast form needs its own branch above that.
OperationResult convert_operation(Converter& cv, TSNode node) {
    const std::string_view kind = Converter::kind(node);
    if (kind == "broadcast_binary")
        return binary_operation(cv, node, BroadcastType::Binary, ConvertErrorKind::BroadcastBinaryNotEnoughChildren);
    if (kind == "broadcast_unary") {
        const NodeList parts = cv.named_children(node);
        if (parts.empty()) return err(convert_error(ConvertErrorKind::BroadcastUnaryNoOperator));
        return Operation{IR::make_string(std::string(cv.text(parts[0]))), std::nullopt, BroadcastType::Unary};
    }
    if (kind == "broadcast_if") return if_operation(cv, node);
    if (kind == "broadcast_nd_map")
        return nd_operation(cv, node, IROpCode::NdMap, BroadcastType::NDMap, ConvertErrorKind::BroadcastNdMapNoFunction);
    if (kind == "broadcast_nd_recursion")
        return nd_operation(cv, node, IROpCode::NdRecursion, BroadcastType::NDRecursion,
                            ConvertErrorKind::BroadcastNdRecursionNoLambda);
    if (kind == "broadcast") return nested_operation(cv, node);
    // A function, a lambda or any other expression applied to each element.
    MORVEL_TRY_ASSIGN(IR function, cv.convert(node));
    return Operation{std::move(function), std::nullopt, BroadcastType::Lambda};
}

}  // namespace

ConvertResult convert_broadcast_member(Converter& cv, TSNode broadcast, IR target) {
    const NodeList parts = cv.named_children(broadcast);
    if (parts.empty()) return err(convert_error(ConvertErrorKind::BroadcastNoChildren));
    TSNode operation_node = parts[0];
    if (Converter::is(operation_node, "broadcast_op")) {
        const NodeList inner = cv.named_children(operation_node);
        // An empty wrapper is kept as it is and goes through the general conversion.
        if (!inner.empty()) operation_node = inner[0];
    }
    MORVEL_TRY_ASSIGN(Operation operation, convert_operation(cv, operation_node));
    ir::BroadcastNode node;
    node.target = std::move(target);
    node.operator_ = std::move(operation.operator_);
    node.operand = std::move(operation.operand);
    node.broadcast_type = operation.type;
    return IR::make_broadcast(std::move(node));
}

}  // namespace morvel::frontend
