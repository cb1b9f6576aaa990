// Converters of the ND expressions. `~>` (ND map) and `~~` (ND recursion) become one Op whose
// first argument is the data or seed when arguments are written and the function otherwise, and
// whose second is the function or None; `~[]` is the operand-less NdEmptyTopos. A written
// single argument gets None as its second, so the compilers read it as the declaration form.
// `~>(f)` parses as a parenthesised expression rather than as arguments: it is the one argument.
#include <string_view>
#include <vector>

#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// Every expression of an `arguments` node: an `args` group gives one argument per item, a
// keyword group counts as one.
ConvertResult convert_arguments(Converter& cv, TSNode arguments, IROpCode opcode) {
    std::vector<IR> args;
    for (TSNode group : cv.named_children(arguments)) {
        if (Converter::is(group, "args")) {
            MORVEL_TRY_ASSIGN(std::vector<IR> items, cv.convert_all(cv.named_children(group)));
            for (IR& item : items) args.push_back(std::move(item));
            continue;
        }
        MORVEL_TRY_ASSIGN(IR whole, cv.convert(group));
        args.push_back(std::move(whole));
    }
    if (args.size() == 1) args.push_back(IR::none());
    return Converter::make_op_unplaced(opcode, std::move(args));
}

// `accepts_name`: whether a bare identifier is a function operand (ND map only).
ConvertResult convert_nd_operator(Converter& cv, TSNode node, IROpCode opcode, bool accepts_name,
                                  ConvertErrorKind missing) {
    for (TSNode child : cv.named_children(node)) {
        if (Converter::is(child, "arguments")) return convert_arguments(cv, child, opcode);
        const bool function = Converter::is(child, "lambda_expr") ||
                              (accepts_name && (Converter::is(child, "identifier") || Converter::is(child, "group")));
        if (function) {
            MORVEL_TRY_ASSIGN(IR function, cv.convert(child));
            return Converter::make_op_unplaced(opcode, ir::node_list(std::move(function), IR::none()));
        }
    }
    return err(convert_error(missing));
}

}  // namespace

ConvertResult convert_nd_map(Converter& cv, TSNode node, const KindArgs&) {
    return convert_nd_operator(cv, node, IROpCode::NdMap, true, ConvertErrorKind::NdMapNoArgumentsOrFunction);
}

ConvertResult convert_nd_recursion(Converter& cv, TSNode node, const KindArgs&) {
    return convert_nd_operator(cv, node, IROpCode::NdRecursion, false,
                               ConvertErrorKind::NdRecursionNoArgumentsOrLambda);
}

ConvertResult convert_nd_empty_topos(Converter&, TSNode, const KindArgs&) {
    return Converter::make_op_unplaced(IROpCode::NdEmptyTopos, {});
}

}  // namespace morvel::frontend
