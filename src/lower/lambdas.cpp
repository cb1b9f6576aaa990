// Converters of lambdas and parameters: `(params) => { body }` becomes OpLambda [Tuple of
// parameter entries, body], and a starred name becomes its variadic entry.
#include <optional>
#include <string>

#include "lower/converter_table.h"
#include "lower/parameters.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

IR variadic_entry(std::string_view name) {
    return IR::make_tuple(ir::node_list(IR::make_string("*"), IR::make_string(std::string(name))));
}

// A parameter with a default is the pair [name, default]; one without is its bare name, so that
// a written `= None` stays apart from no default at all.
ConvertResult convert_plain_param(Converter& cv, TSNode param) {
    std::optional<std::string_view> name;
    std::optional<IR> default_value;
    for (TSNode child : cv.named_children(param)) {
        if (!name) {
            if (Converter::is(child, "identifier")) name = cv.text(child);
            continue;
        }
        // Everything after the name is the default, a plain identifier included.
        MORVEL_TRY_ASSIGN(default_value, cv.convert(child));
    }
    IR name_node = IR::make_string(std::string(name.value_or("")));
    if (!default_value) return name_node;
    return IR::make_tuple(ir::node_list(std::move(name_node), std::move(*default_value)));
}

}  // namespace

ConvertListResult convert_params(Converter& cv, TSNode params) {
    std::vector<IR> entries;
    for (TSNode child : cv.named_children(params)) {
        if (Converter::is(child, "lambda_param")) {
            MORVEL_TRY_ASSIGN(IR entry, convert_plain_param(cv, child));
            entries.push_back(std::move(entry));
        } else if (Converter::is(child, "variadic_param")) {
            for (TSNode name : cv.named_children(child)) {
                if (Converter::is(name, "identifier")) entries.push_back(variadic_entry(cv.text(name)));
            }
        }
    }
    return entries;
}

ConvertResult convert_lambda_expr(Converter& cv, TSNode node, const KindArgs&) {
    std::vector<IR> params;
    std::optional<IR> body;
    for (TSNode child : cv.named_children(node)) {
        if (Converter::is(child, "lambda_params")) {
            MORVEL_TRY_ASSIGN(params, convert_params(cv, child));
        } else if (Converter::is(child, "block")) {
            MORVEL_TRY_ASSIGN(body, cv.convert(child));
        }
    }
    if (!body) return err(convert_error(ConvertErrorKind::LambdaWithoutBody));
    return Converter::make_op(IROpCode::OpLambda, ir::node_list(IR::make_tuple(std::move(params)), std::move(*body)),
                              node);
}

ConvertResult convert_variadic_param(Converter& cv, TSNode node, const KindArgs&) {
    for (TSNode child : cv.named_children(node)) {
        if (Converter::is(child, "identifier")) return variadic_entry(cv.text(child));
    }
    return err(convert_error(ConvertErrorKind::VariadicParamNoIdentifier));
}

}  // namespace morvel::frontend
