// Calls (plain, method, keyword and tail), function definitions and lambdas with their parameter
// lists, defaults and nested bodies, of the shared emitters. Included by compiler_instances.cpp
// only.
#include "ir/ir_binary.h"

#include <memory>

namespace morvel::compiler {

template <class Flavor>
bool ConstructCompiler<Flavor>::inside_try() const {
    return std::any_of(regions_.begin(), regions_.end(),
                       [](const Region& region) { return region.kind == Region::Kind::Try; });
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_call(const ir::IR& callee, std::span<const ir::IR> args,
                                             const ir::Kwargs& kwargs, bool tail) -> Status {
    size_t positional = args.size();
    if (!kwargs.empty()) {
        if (positional > 0xFFFFFF || kwargs.size() > 0xFF) return fail(ErrorSite::TooManyArguments);
        MORVEL_EMIT_TRY(compile_node(callee));
        MORVEL_EMIT_TRY(compile_all(args));
        std::vector<std::string_view> keywords;
        keywords.reserve(kwargs.size());
        for (const auto& entry : kwargs) {
            MORVEL_EMIT_TRY(compile_node(entry.value));
            keywords.push_back(entry.key);
        }
        MORVEL_EMIT_TRY(load_constant(Flavor::names_tuple_constant(keywords)));
        emit(OpCode::CallKw, static_cast<uint32_t>((positional << 8) | kwargs.size()));
        return {};
    }
    if (positional > UINT32_MAX) return fail(ErrorSite::TooManyArguments);
    // A tail call would reuse the frame with this try's handlers still installed.
    if (tail && !inside_try()) {
        MORVEL_EMIT_TRY(compile_node(callee));
        MORVEL_EMIT_TRY(compile_all(args));
        emit(OpCode::TailCall, static_cast<uint32_t>(positional));
        return {};
    }
    if (auto access = method_access(callee)) {
        if (positional > 0xFFFF) return fail(ErrorSite::TooManyArguments);
        MORVEL_EMIT_TRY(compile_node(*access->object));
        MORVEL_EMIT_TRY(compile_all(args));
        uint32_t method = name_index(access->method);
        if (method > 0xFFFF) return fail(ErrorSite::TooManyNames);
        emit(OpCode::CallMethod, (method << 16) | static_cast<uint32_t>(positional));
        return {};
    }
    MORVEL_EMIT_TRY(compile_node(callee));
    MORVEL_EMIT_TRY(compile_all(args));
    emit(OpCode::Call, static_cast<uint32_t>(positional));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::default_value(const ir::IR& node) -> Result<Word, Error> {
    using ir::IRKind;
    switch (node.kind()) {
    case IRKind::Int:
    case IRKind::Float:
    case IRKind::String:
    case IRKind::Bytes:
    case IRKind::Bool:
    case IRKind::None:
    case IRKind::Decimal:
    case IRKind::Imaginary: return literal_word(node);
    default: break;
    }
    // A signed number literal arrives as a negation of the literal, and is folded here: defaults
    // are constants, never code.
    if ((node.is_op(ir::IROpCode::Neg) || node.is_op(ir::IROpCode::Pos)) && node.op().args.size() == 1) {
        bool negate = node.is_op(ir::IROpCode::Neg);
        const ir::IR& operand = node.op().args[0];
        if (operand.is(IRKind::Float)) return Flavor::float_constant(negate ? -operand.as_float() : operand.as_float());
        if (operand.is(IRKind::Int)) {
            int64_t n = operand.as_int();
            if (!negate) return Flavor::int_constant(n);
            if (n != std::numeric_limits<int64_t>::min()) return Flavor::int_constant(-n);
            mpz_t magnitude;
            mpz_init_set_si(magnitude, n);
            mpz_neg(magnitude, magnitude);
            Word word = Flavor::big_int_constant(magnitude);
            mpz_clear(magnitude);
            return word;
        }
    }
    return err(Flavor::error(ErrorSite::DefaultNotLiteral));
}

template <class Flavor>
auto ConstructCompiler<Flavor>::parse_params(const ir::IR& node) -> Result<ParameterList<Flavor>, Error> {
    auto pair_items = [](const ir::IR& item) {
        return Flavor::kPairsListOrTupleOnly ? list_or_tuple_items(item) : indexable_children(item);
    };
    ParameterList<Flavor> params;
    const auto* items = pair_items(node);
    if (items == nullptr) return params;
    for (const auto& item : *items) {
        const auto* pair = pair_items(item);
        if (pair != nullptr && pair->size() == 2) {
            auto first = node_name((*pair)[0]);
            if (first && *first == "*") {
                params.vararg_idx = static_cast<int32_t>(params.names.size());
                auto rest = node_name((*pair)[1]);
                params.names.emplace_back(rest ? *rest : std::string_view());
            } else {
                params.names.emplace_back(first ? *first : std::string_view());
                auto value = default_value((*pair)[1]);
                if (!value.ok()) return err(std::move(value).error());
                params.defaults.push(*value);
            }
        } else if (auto name = node_name(item)) {
            params.names.emplace_back(*name);
        }
    }
    return params;
}

template <class Flavor>
auto ConstructCompiler<Flavor>::prepare_function(std::unique_ptr<ConstructCompiler>& child, std::string_view name,
                                                 const ir::IR& params, const ir::IR& body) -> Status {
    auto parameters = parse_params(params);
    if (!parameters.ok()) return fail_with(std::move(parameters).error());
    FunctionBody<Flavor> spec;
    spec.name = std::string(name);
    spec.params = std::move(*parameters);
    spec.body = &body;
    spec.parent_depth = depth_;
    if constexpr (Flavor::kSeedWriteThroughFromEnclosingNames) {
        std::vector<std::string_view> assigned;
        collect_assigned_names(body, assigned);
        for (std::string_view assigned_name : assigned)
            if (name_lookup_.contains(assigned_name) || local_lookup_.contains(assigned_name))
                spec.write_through.emplace_back(assigned_name);
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bytes->push_back(0x01);
    ir::encode_ir(body, *bytes);
    spec.body_ir = std::move(bytes);
    // A fresh state of its own: the body never touches this code's tables.
    child = std::make_unique<ConstructCompiler>(context_, session_);
    child->begin_function(std::move(spec));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::finish_function(Word& out) -> Status {
    auto code = finish(vararg_idx_, std::move(body_ir_));
    if (!code.ok()) return fail_with(std::move(code).error());
    auto word = Flavor::function_constant(context_, std::move(*code));
    if (!word.ok()) return fail_with(std::move(word).error());
    out = *word;
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_function(std::string_view name, const ir::IR& params, const ir::IR& body,
                                                 Word& out) -> Status {
    std::unique_ptr<ConstructCompiler> child;
    MORVEL_EMIT_TRY(prepare_function(child, name, params, body));
    bool compiled = child->compile_node(body).ok();
    if (compiled) {
        child->emit(OpCode::Return);
        compiled = child->finish_function(out).ok();
    }
    if (!compiled) return fail_with(child->take_failure());
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_fn_def(const std::vector<ir::IR>& args) -> Status {
    if (args.size() < 3) return fail(ErrorSite::Arity, ErrorArgs::arity("fn_def", 3, args.size()));
    auto given = node_name(args[0]);
    std::string_view name = given ? *given : std::string_view("<fn>");
    Word function = Flavor::nil();
    MORVEL_EMIT_TRY(compile_function(name, args[1], args[2], function));
    load_constant_word(function);
    emit(OpCode::MakeFunction, name_index(name) + 1);
    emit_store(name);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_lambda(const std::vector<ir::IR>& args) -> Status {
    if (args.size() < 2) return fail(ErrorSite::Arity, ErrorArgs::arity("lambda", 2, args.size()));
    // The body compiles in a state of its own, so lambdas inside it never see the name that
    // the assignment around this one set; it is cleared once taken.
    Word function = Flavor::nil();
    MORVEL_EMIT_TRY(compile_function(pending_name_ ? std::string_view(*pending_name_) : std::string_view("<lambda>"),
                                     args[0], args[1], function));
    load_constant_word(function);
    emit(OpCode::MakeFunction, pending_name_ ? name_index(*pending_name_) + 1 : 0);
    pending_name_.reset();
    return {};
}

}  // namespace morvel::compiler
