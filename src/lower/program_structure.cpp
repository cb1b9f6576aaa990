// Converters of the structural kinds: the program, blocks, statements (with the
// statement-level import that binds a module to its name) and identifiers.
#include <string>

#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

ConvertResult convert_source_file(Converter& cv, TSNode node, const KindArgs&) {
    MORVEL_TRY_ASSIGN(std::vector<IR> statements, cv.convert_all(cv.named_children(node)));
    return IR::make_program(std::move(statements));
}

ConvertResult convert_block(Converter& cv, TSNode node, const KindArgs&) {
    MORVEL_TRY_ASSIGN(std::vector<IR> statements, cv.convert_all(cv.named_children(node)));
    return Converter::make_op(IROpCode::OpBlock, std::move(statements), node);
}

ConvertResult convert_identifier(Converter& cv, TSNode node, const KindArgs&) { return cv.make_ref(node); }

namespace {

// The name an `import("m")` statement binds, when the statement is nothing but that call
// with one plain string argument; nothing otherwise.
[[gnu::noinline]] std::optional<std::string> import_binding_name(Converter& cv, TSNode call) {
    std::optional<TSNode> callee;
    std::optional<TSNode> arguments;
    for (TSNode child : cv.named_children(call)) {
        if (!callee && Converter::is(child, "identifier")) callee = child;
        if (!arguments && Converter::is(child, "arguments")) arguments = child;
    }
    if (!callee || !arguments || cv.text(*callee) != "import") return std::nullopt;

    std::vector<TSNode> positional;
    bool has_keywords = false;
    for (TSNode child : cv.named_children(*arguments)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "args") {
            for (TSNode arg : cv.named_children(child)) positional.push_back(arg);
        } else if (kind == "kwarg" || kind == "kwargs" || kind == "args_kwargs") {
            has_keywords = true;
        } else {
            positional.push_back(child);
        }
    }
    if (has_keywords || positional.size() != 1 || !Converter::is(positional[0], "literal")) return std::nullopt;
    const NodeList literal = cv.named_children(positional[0]);
    if (literal.size() != 1 || !Converter::is(literal[0], "string")) return std::nullopt;

    // Quotes are stripped by character, escapes are not decoded: the text names a module.
    std::string_view module = cv.text(literal[0]);
    const auto is_quote = [](char c) { return c == '"' || c == '\''; };
    while (!module.empty() && is_quote(module.front())) module.remove_prefix(1);
    while (!module.empty() && is_quote(module.back())) module.remove_suffix(1);
    while (!module.empty() && module.front() == '.') module.remove_prefix(1);
    if (module.empty() || module.find('.') != std::string_view::npos) return std::nullopt;
    return std::string(module);
}

[[gnu::noinline]] std::optional<TSNode> only_call_child(Converter& cv, TSNode statement) {
    const NodeList named = cv.named_children(statement);
    if (named.size() != 1 || !Converter::is(named[0], "call")) return std::nullopt;
    return named[0];
}

// Kept out of the statement converter so that its frame, on every level of recursion, stays
// small.
[[gnu::noinline]] ConvertResult convert_import_statement(Converter& cv, TSNode call, std::string name,
                                                         const KindArgs& args) {
    MORVEL_TRY_ASSIGN(IR converted, convert_call(cv, call, args));
    std::vector<IR> targets;
    targets.push_back(IR::make_identifier(std::move(name)));
    return Converter::make_op(
        IROpCode::SetLocals,
        ir::node_list(IR::make_tuple(std::move(targets)), std::move(converted), IR::make_bool(false)), call);
}

// A statement that is one call: an import binding its module's name, or the call itself.
[[gnu::noinline]] ConvertResult convert_call_statement(Converter& cv, TSNode call, const KindArgs& args) {
    if (std::optional<std::string> name = import_binding_name(cv, call))
        return convert_import_statement(cv, call, std::move(*name), args);
    return cv.convert(call);
}

}  // namespace

ConvertResult convert_statement(Converter& cv, TSNode node, const KindArgs& args) {
    // Nearly every statement has one named child: that child is both the import candidate and
    // what the fallback converts, so it is looked up once.
    if (ts_node_named_child_count(node) == 1) {
        const TSNode only = ts_node_named_child(node, 0);
        if (Converter::is_comment(only)) return IR::none();
        if (Converter::is(only, "call")) return convert_call_statement(cv, only, args);
        return cv.convert(only);
    }
    if (std::optional<TSNode> call = only_call_child(cv, node)) return convert_call_statement(cv, *call, args);
    return cv.fallback(node);
}

}  // namespace morvel::frontend
