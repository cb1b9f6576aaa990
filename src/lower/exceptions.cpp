// Converters of try statements (body, except clauses, finally clause) and raise statements.
#include <string>

#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// The exception type names a clause lists; none for the wildcard, which catches everything.
std::vector<IR> except_type_names(Converter& cv, TSNode clause) {
    // Names are kept in source order, repeats included. A clause with no except_pattern, or whose
    // pattern holds no except_types, falls through to the same empty list that stands for the
    // wildcard.
    std::vector<IR> names;
    for (TSNode pattern : cv.named_children(clause)) {
        if (!Converter::is(pattern, "except_pattern")) continue;
        for (TSNode types : cv.named_children(pattern)) {
            if (!Converter::is(types, "except_types")) continue;
            for (TSNode name : cv.named_children(types)) {
                if (Converter::is(name, "identifier")) names.push_back(IR::make_string(std::string(cv.text(name))));
            }
        }
    }
    return names;
}

// Tuple [List of type names, String binding or None, handler block].
ConvertResult convert_except_clause(Converter& cv, TSNode clause) {
    // Stays None when the clause binds no name, so the tuple keeps three slots either way. A
    // clause listing A and B and bound to e gives [List ["A", "B"], "e", handler].
    IR binding;
    if (std::optional<TSNode> name = Converter::field(clause, "binding"))
        binding = IR::make_string(std::string(cv.text(*name)));
    IR types = IR::make_list(except_type_names(cv, clause));
    std::optional<TSNode> handler_node = Converter::field(clause, "handler");
    if (!handler_node) return err(convert_error(ConvertErrorKind::ExceptClauseMissingHandler));
    MORVEL_TRY_ASSIGN(IR handler, cv.convert(*handler_node));
    return IR::make_tuple(ir::node_list(std::move(types), std::move(binding), std::move(handler)));
}

// One tuple per clause, in source order. The first clause that fails ends the walk, and its error
// is returned in place of the handlers gathered so far.
ConvertResult convert_except_block(Converter& cv, TSNode block) {
    std::vector<IR> handlers;
    for (TSNode clause : cv.named_children(block)) {
        if (!Converter::is(clause, "except_clause")) continue;
        MORVEL_TRY_ASSIGN(IR handler, convert_except_clause(cv, clause));
        handlers.push_back(std::move(handler));
    }
    return IR::make_list(std::move(handlers));
}

}  // namespace

// The result has three arguments whichever parts are written: without an except block the handlers
// are an empty List, and without a finally clause the last argument is None.
ConvertResult convert_try_stmt(Converter& cv, TSNode node, const KindArgs&) {
    std::optional<IR> body;
    IR handlers = IR::make_list({});
    IR finally_part;
    for (TSNode child : cv.named_children(node)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "block") {
            // The first direct block is the body. A later one is skipped before conversion, so it
            // can neither replace the body nor raise an error.
            if (body) continue;
            MORVEL_TRY_ASSIGN(body, cv.convert(child));
        } else if (kind == "except_block") {
            MORVEL_TRY_ASSIGN(handlers, convert_except_block(cv, child));
        } else if (kind == "finally_clause") {
            std::optional<TSNode> finally_body = Converter::field(child, "body");
            // Returned at once, so this error comes before the one for a missing try body.
            if (!finally_body) return err(convert_error(ConvertErrorKind::FinallyClauseMissingBody));
            MORVEL_TRY_ASSIGN(finally_part, cv.convert(*finally_body));
        }
    }
    // Reported only after the walk, so an earlier clause's error wins.
    if (!body) return err(convert_error(ConvertErrorKind::TryStmtMissingBody));
    return Converter::make_op(IROpCode::OpTry,
                              ir::node_list(std::move(*body), std::move(handlers), std::move(finally_part)), node);
}

ConvertResult convert_raise_stmt(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    std::vector<IR> args;
    // The value is the first named child, and only that child is converted. The argument list
    // therefore holds one entry or none, and its length tells the two forms apart.
    if (!children.empty()) {
        MORVEL_TRY_ASSIGN(IR value, cv.convert(children.front()));
        args.push_back(std::move(value));
    }
    // Without a value, the raise re-raises the exception being handled.
    return Converter::make_op(IROpCode::OpRaise, std::move(args), node);
}

}  // namespace morvel::frontend
