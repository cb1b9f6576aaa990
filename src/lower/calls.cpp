// Calls of named functions (`f(x, k=1)`), the special call `pragma(...)`, and the argument
// lists that every kind of call shares.
#include <string>

#include "lower/arguments.h"
#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// A keyword argument is exactly a key identifier and a value; any other shape is skipped.
Result<void, ConvertError> add_keyword(Converter& cv, TSNode kwarg, ConvertedArguments& out) {
    const NodeList parts = cv.named_children(kwarg);
    if (parts.size() != 2) return {};
    MORVEL_TRY_ASSIGN(IR value, cv.convert(parts[1]));
    out.keywords.insert(std::string(cv.text(parts[0])), std::move(value));
    return {};
}

// Appends to what earlier children left, so positional arguments keep their source order across
// groups.
Result<void, ConvertError> add_positional(Converter& cv, TSNode node, ConvertedArguments& out) {
    MORVEL_TRY_ASSIGN(IR value, cv.convert(node));
    out.positional.push_back(std::move(value));
    return {};
}

}  // namespace

// Flattens the grammar's groupings into one positional list and one keyword map. An args_kwargs
// node holding `1`, `k=2` and `3` gives the positional values 1 and 3 and the keyword k with 2. An
// empty argument list leaves both empty.
Result<ConvertedArguments, ConvertError> convert_arguments(Converter& cv, TSNode arguments) {
    ConvertedArguments out;
    for (TSNode child : cv.named_children(arguments)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "args") {
            for (TSNode arg : cv.named_children(child)) {
                MORVEL_TRY(add_positional(cv, arg, out));
            }
        } else if (kind == "kwarg") {
            MORVEL_TRY(add_keyword(cv, child, out));
        } else if (kind == "kwargs") {
            for (TSNode kwarg : cv.named_children(child)) {
                // Other children are passed over here, while under args_kwargs they count as
                // positional.
                if (!Converter::is(kwarg, "kwarg")) continue;
                MORVEL_TRY(add_keyword(cv, kwarg, out));
            }
        } else if (kind == "args_kwargs") {
            for (TSNode item : cv.named_children(child)) {
                if (Converter::is(item, "kwarg")) {
                    MORVEL_TRY(add_keyword(cv, item, out));
                } else {
                    MORVEL_TRY(add_positional(cv, item, out));
                }
            }
        } else {
            // Any other kind is itself one positional argument, so a new grouping node would need
            // its own branch to be flattened.
            MORVEL_TRY(add_positional(cv, child, out));
        }
    }
    return out;
}

ConvertResult convert_call(Converter& cv, TSNode node, const KindArgs&) {
    std::optional<TSNode> callee;
    ConvertedArguments arguments;
    for (TSNode child : cv.named_children(node)) {
        if (Converter::is(child, "identifier")) {
            callee = child;
        } else if (Converter::is(child, "arguments")) {
            // Without an arguments node the lists keep their empty initial state.
            MORVEL_TRY_ASSIGN(arguments, convert_arguments(cv, child));
        }
    }
    if (!callee) return err(convert_error(ConvertErrorKind::CallWithoutFunction));

    if (cv.text(*callee) == "pragma") {
        ir::OpNode op;
        op.opcode = IROpCode::Pragma;
        op.args = std::move(arguments.positional);
        op.kwargs = std::move(arguments.keywords);
        op.start_byte = Converter::start_byte(node);
        op.end_byte = Converter::end_byte(node);
        return IR::make_op(std::move(op));
    }
    ir::CallNode call;
    call.func = cv.make_ref(*callee);
    call.args = std::move(arguments.positional);
    call.kwargs = std::move(arguments.keywords);
    call.start_byte = Converter::start_byte(node);
    call.end_byte = Converter::end_byte(node);
    return IR::make_call(std::move(call));
}

}  // namespace morvel::frontend
