// Fields, methods and operator method names of struct and trait declarations.
#include "lower/declaration_members.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ir/operators.h"
#include "lower/parameters.h"

namespace morvel::frontend {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

namespace {

// Turns struct and trait members into IR tuples: a field gives name, default flag and default or
// None; a method gives name, function or None, and static flag. Nested nodes go back through the
// Converter, and the first failure ends the member. An operator method takes its name from a
// lookup by symbol and parameter count.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

// The symbol's words joined by single spaces.
std::string normalized_symbol(std::string_view symbol) {
    std::string out;
    size_t at = symbol.find_first_not_of(kBlanks);
    while (at != std::string_view::npos) {
        // The last word has no blank after it, so npos is clamped to the size. For "not  in" the
        // words span 0 to 3 and 5 to 7, and the search from 7 then ends the loop.
        const size_t end = std::min(symbol.find_first_of(kBlanks, at), symbol.size());
        if (!out.empty()) out += ' ';
        out += symbol.substr(at, end - at);
        at = symbol.find_first_not_of(kBlanks, end);
    }
    return out;
}

// The tokens of an `operator_symbol`, comments between them left out ("not # x\n in").
std::string operator_tokens(Converter& cv, TSNode symbol) {
    std::string out;
    for (TSNode token : cv.children(symbol)) {
        if (Converter::is_comment(token)) continue;
        if (!out.empty()) out += ' ';
        // Blanks inside a token's own text stay here; operator_method_name collapses them.
        out += cv.text(token);
    }
    return out;
}

// A parameter entry is a bare name, or a Tuple whose first element is the name ("*" for the
// variadic one).
bool is_self_parameter(const IR& entry) {
    if (entry.is(IRKind::String)) return entry.text() == "self";
    if (!entry.is(IRKind::Tuple) || entry.items().empty()) return false;
    // A variadic entry starts with "*", so it does not count as self whatever its parameter is
    // called.
    const IR& name = entry.items().front();
    return name.is(IRKind::String) && name.text() == "self";
}

}  // namespace

std::optional<std::string_view> operator_method_name(std::string_view symbol, size_t params) {
    const std::string normalized = normalized_symbol(symbol);
    for (const ir::OperatorRow& row : ir::kOperators) {
        // The operand count tells apart rows that share a symbol, such as a unary and a binary
        // form. Rows without a method name cannot be overloaded and are skipped.
        if (!row.method.empty() && row.operands == params && row.symbol == normalized) return row.method;
    }
    return std::nullopt;
}

FieldResult convert_struct_field(Converter& cv, TSNode field, bool previous_had_default,
                                 ConvertErrorKind ordering_error) {
    std::optional<std::string_view> name;
    std::optional<IR> default_value;
    for (TSNode child : cv.named_children(field)) {
        // Children before the first identifier are skipped without being converted.
        if (!name) {
            if (Converter::is(child, "identifier")) name = cv.text(child);
            continue;
        }
        // Everything after the name is the default, a plain identifier included.
        MORVEL_TRY_ASSIGN(default_value, cv.convert(child));
    }
    const std::string_view field_name = name.value_or("");
    const bool has_default = default_value.has_value();
    // The caller carries the flag from field to field: after `b = 1`, a plain `c` arrives with
    // previous_had_default true and fails, with `c` in the error.
    if (previous_had_default && !has_default) return err(convert_error(ordering_error, {field_name}));
    IR entry = IR::make_tuple(ir::node_list(IR::make_string(std::string(field_name)), IR::make_bool(has_default),
                                            has_default ? std::move(*default_value) : IR::none()));
    return FieldEntry{std::move(entry), has_default};
}

// The loop only collects the parts; the checks follow it because they depend on several parts at
// once, whatever order those stand in.
MethodResult convert_struct_method(Converter& cv, TSNode method, const MethodForm& form) {
    std::optional<IR> body;
    std::optional<std::string> name;
    std::vector<IR> params;
    std::optional<TSNode> symbol;
    bool is_abstract = false;
    bool is_static = false;
    for (TSNode child : cv.named_children(method)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "block") {
            MORVEL_TRY_ASSIGN(body, cv.convert(child));
        } else if (kind == "decorator") {
            // Other decorator words are accepted and change nothing.
            for (TSNode word : cv.named_children(child)) {
                if (!Converter::is(word, "identifier")) continue;
                is_abstract = is_abstract || cv.text(word) == "abstract";
                is_static = is_static || cv.text(word) == "static";
            }
        } else if (kind == "identifier") {
            // The first identifier wins; an operator symbol, handled after the loop, replaces it.
            if (!name) name = std::string(cv.text(child));
        } else if (kind == "lambda_params") {
            MORVEL_TRY_ASSIGN(params, convert_params(cv, child));
        } else if (kind == "operator_symbol") {
            symbol = child;
        }
    }

    if (symbol) {
        // The lookup has to wait for the parameters, since their full count, a written self
        // included, selects the row.
        std::optional<std::string_view> method_name = operator_method_name(operator_tokens(cv, *symbol), params.size());
        if (!method_name) {
            return err(convert_error(ConvertErrorKind::InvalidOperatorMethod,
                                     {cv.text(*symbol), std::to_string(params.size())}));
        }
        name = std::string(*method_name);
    }
    // A method without a name is no error: the result is a success holding an empty optional.
    if (!name) return std::optional<IR>();
    if (is_abstract && *name == "init") return err(convert_error(ConvertErrorKind::InitCannotBeAbstract));
    if (is_static && *name == "init") return err(convert_error(ConvertErrorKind::InitCannotBeStatic));
    // Past this check a method that is not abstract has a body, which the dereference below relies
    // on.
    if (!body && !is_abstract) return err(convert_error(form.no_body_error, {*name}));
    // Applies to abstract methods too, and must run before the parameters are moved into the
    // lambda.
    if (is_static && !params.empty() && is_self_parameter(params.front()))
        return err(convert_error(ConvertErrorKind::StaticMethodWithSelf, {*name}));

    IR function;  // None: abstract, a written body is dropped
    // The body of an abstract method was already converted in the loop, so an error inside it
    // still fails the method.
    if (!is_abstract) {
        std::vector<IR> args = ir::node_list(IR::make_sequence(form.params_kind, std::move(params)), std::move(*body));
        function = form.lambda_spans_method ? Converter::make_op(IROpCode::OpLambda, std::move(args), method)
                                            : Converter::make_op_unplaced(IROpCode::OpLambda, std::move(args));
    }
    return std::optional<IR>(IR::make_tuple(
        ir::node_list(IR::make_string(std::move(*name)), std::move(function), IR::make_bool(is_static))));
}

}  // namespace morvel::frontend
