// The drivers, the node walker, the IR opcode dispatch and the statement rules of the shared
// emitters. Included by compiler_instances.cpp only.
#include "compiler/code_verifier.h"
#include "compiler/native_readers.h"
#include "ir/ir_enums.h"

namespace morvel::compiler {

template <class Flavor>
void ConstructCompiler<Flavor>::reset(size_t expected_nodes) {
    reset_core(expected_nodes);
    constants_.clear();
    defaults_.clear();
    patterns_.clear();
    failure_.reset();
    vararg_idx_ = -1;
    body_ir_.reset();
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_module(const ir::IR& program) -> Result<Code, Error> {
    reset(node_count(program));
    if (!compile_node(program).ok()) return err(take_failure());
    emit(OpCode::Halt);
    return finish(-1, {});
}

template <class Flavor>
void ConstructCompiler<Flavor>::begin_function(FunctionBody<Flavor> spec) {
    reset(node_count(*spec.body));
    name_ = std::move(spec.name);
    nargs_ = spec.params.names.size();
    defaults_ = std::move(spec.params.defaults);
    record_scope_loads_ = true;
    depth_ = spec.parent_depth + 1;
    for (auto& name : spec.write_through) captured_.insert(std::move(name));
    for (const auto& name : spec.params.names) add_local(name);
    vararg_idx_ = spec.params.vararg_idx;
    body_ir_ = std::move(spec.body_ir);
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_function_body(FunctionBody<Flavor> spec) -> Result<Code, Error> {
    const ir::IR& body = *spec.body;
    begin_function(std::move(spec));
    if (!compile_node(body).ok()) return err(take_failure());
    emit(OpCode::Return);
    return finish(vararg_idx_, std::move(body_ir_));
}

template <class Flavor>
auto ConstructCompiler<Flavor>::finish(int32_t vararg_idx, BodyIr body_ir) -> Result<Code, Error> {
    if (instructions_.size() > kMaxCodeInstructions || varnames_.size() > kMaxLocals)
        return err(Flavor::error(ErrorSite::CodeTooLarge));
    return Flavor::build_code(context_, take_tables(), constants_, defaults_.take(), std::move(patterns_), vararg_idx,
                              std::move(body_ir));
}

template <class Flavor>
auto ConstructCompiler<Flavor>::load_constant(Result<Word, Error> made) -> Status {
    if (!made.ok()) return fail_with(std::move(made).error());
    load_constant_word(*made);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::checkpoint() const -> Checkpoint {
    return Checkpoint{mark_core(), constants_.words().size(), patterns_.size(), Flavor::function_mark(context_)};
}

template <class Flavor>
void ConstructCompiler<Flavor>::rewind(Checkpoint mark) {
    rewind_core(std::move(mark.core));
    constants_.truncate(mark.constants);
    patterns_.resize(mark.patterns);
    Flavor::rewind_functions(context_, mark.functions);
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_all(std::span<const ir::IR> nodes) -> Status {
    for (const auto& node : nodes) MORVEL_EMIT_TRY(compile_node(node));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_node(const ir::IR& node) -> Status {
    using ir::IRKind;
    // Finally parts are copied at every exit, so hostile nesting could multiply code without end.
    if (instructions_.size() > kMaxCodeInstructions) return fail(ErrorSite::CodeTooLarge);
    switch (node.kind()) {
    case IRKind::Op:
        if (node.op().start_byte != 0) position_ = static_cast<uint32_t>(node.op().start_byte);
        return compile_op(node.op());
    case IRKind::Identifier:
        emit_load(node.text());
        return {};
    case IRKind::Ref:
        if (node.ref().start >= 0) position_ = static_cast<uint32_t>(node.ref().start);
        emit_load(node.ref().name);
        return {};
    case IRKind::Program:
        return compile_sequence(node.items());
    case IRKind::Call: {
        const auto& call = node.call();
        if (call.start_byte != 0) position_ = static_cast<uint32_t>(call.start_byte);
        return compile_call(call.func, call.args, call.kwargs, call.tail);
    }
    case IRKind::Broadcast:
        return compile_broadcast_node(node.broadcast());
    case IRKind::List:
    case IRKind::Tuple:
    case IRKind::Set:
    case IRKind::Dict:
    case IRKind::Slice:
        return compile_collection(node);
    case IRKind::PatternLiteral:
    case IRKind::PatternVar:
    case IRKind::PatternWildcard:
    case IRKind::PatternOr:
    case IRKind::PatternTuple:
    case IRKind::PatternStruct:
    case IRKind::PatternEnum:
        // Patterns mean something only inside a match or an assignment.
        load_nil();
        return {};
    default:
        return compile_literal(node);
    }
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_collection(const ir::IR& node) -> Status {
    using ir::IRKind;
    switch (node.kind()) {
    case IRKind::Dict:
        for (const auto& entry : node.dict_entries()) {
            MORVEL_EMIT_TRY(compile_node(entry.key));
            MORVEL_EMIT_TRY(compile_node(entry.value));
        }
        emit(OpCode::BuildDict, static_cast<uint32_t>(node.dict_entries().size()));
        return {};
    case IRKind::Slice:
        MORVEL_EMIT_TRY(compile_node(node.slice().start));
        MORVEL_EMIT_TRY(compile_node(node.slice().stop));
        MORVEL_EMIT_TRY(compile_node(node.slice().step));
        emit(OpCode::BuildSlice, 3);
        return {};
    default: {
        OpCode build = node.is(IRKind::List) ? OpCode::BuildList : node.is(IRKind::Tuple) ? OpCode::BuildTuple : OpCode::BuildSet;
        MORVEL_EMIT_TRY(compile_all(node.items()));
        emit(build, static_cast<uint32_t>(node.items().size()));
        return {};
    }
    }
}

namespace detail {

// IR operators whose opcode byte is the instruction's.
constexpr bool is_same_numbered_binary(ir::IROpCode code) {
    auto byte = static_cast<uint8_t>(code);
    return (byte >= 1 && byte <= 6) || (byte >= 9 && byte <= 14) || byte == 16 || byte == 17 || byte == 18 ||
           byte == 20 || byte == 21;
}

}  // namespace detail

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_op(const ir::OpNode& op) -> Status {
    using ir::IROpCode;
    const auto& args = op.args;
    if (detail::is_same_numbered_binary(op.opcode)) return compile_binary(static_cast<OpCode>(op.opcode), args);
    switch (op.opcode) {
    case IROpCode::Div:
    case IROpCode::TrueDiv: return compile_binary(OpCode::Div, args);
    case IROpCode::In: return compile_binary(OpCode::In, args);
    case IROpCode::NotIn: return compile_binary(OpCode::NotIn, args);
    case IROpCode::Is: return compile_binary(OpCode::Is, args);
    case IROpCode::IsNot: return compile_binary(OpCode::IsNot, args);
    case IROpCode::Neg: return compile_unary(OpCode::Neg, args);
    case IROpCode::Pos: return compile_unary(OpCode::Pos, args);
    case IROpCode::Not: return compile_unary(OpCode::Not, args);
    case IROpCode::BNot: return compile_unary(OpCode::BNot, args);
    case IROpCode::GetAttr:
    case IROpCode::SetAttr: return compile_attribute(op.opcode, args);
    case IROpCode::GetItem:
    case IROpCode::SetItem: return compile_item(op.opcode, args);
    case IROpCode::Broadcast: return compile_broadcast_op(args);
    case IROpCode::NdRecursion: return compile_nd(OpCode::NdRecursion, args);
    case IROpCode::NdMap: return compile_nd(OpCode::NdMap, args);
    case IROpCode::NdEmptyTopos: emit(OpCode::NdEmptyTopos); return {};
    case IROpCode::Nop: emit(OpCode::Nop); return {};
    case IROpCode::Breakpoint:
        emit(OpCode::Breakpoint);
        load_nil();
        return {};
    case IROpCode::And: return compile_and_or(false, args);
    case IROpCode::Or: return compile_and_or(true, args);
    case IROpCode::NullCoalesce: return compile_null_coalesce(args);
    case IROpCode::Slice: return compile_builder(OpCode::BuildSlice, args);
    case IROpCode::ListLiteral: return compile_builder(OpCode::BuildList, args);
    case IROpCode::TupleLiteral: return compile_builder(OpCode::BuildTuple, args);
    case IROpCode::SetLiteral: return compile_builder(OpCode::BuildSet, args);
    case IROpCode::DictLiteral: return compile_dict_literal(args);
    case IROpCode::Fstring: return compile_fstring(args);
    case IROpCode::Push: return compile_push(args);
    case IROpCode::Pop: emit(OpCode::PopTop); return {};
    case IROpCode::OpIf: return compile_if(args);
    case IROpCode::OpWhile: return compile_while(args);
    case IROpCode::OpFor: return compile_for(args);
    case IROpCode::OpBlock: return compile_block(args);
    case IROpCode::OpReturn: return compile_return(args);
    case IROpCode::OpBreak: return compile_break();
    case IROpCode::OpContinue: return compile_continue();
    case IROpCode::OpTry: return compile_try(args);
    case IROpCode::OpRaise: return compile_raise(args);
    case IROpCode::ExcInfo: emit(OpCode::LoadException, 1); return {};
    case IROpCode::Call: return compile_call_op(op);
    case IROpCode::OpLambda: return compile_lambda(args);
    case IROpCode::FnDef: return compile_fn_def(args);
    case IROpCode::SetLocals: return compile_set_locals(args, op.kwargs);
    case IROpCode::Pragma: load_nil(); return {};
    case IROpCode::TypeOf: return compile_type_of(args);
    case IROpCode::Globals: emit(OpCode::Globals); return {};
    case IROpCode::Locals: emit(OpCode::Locals); return {};
    default: return compile_unsupported(op.opcode);
    }
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_push(const std::vector<ir::IR>& args) -> Status {
    return args.empty() ? Status{} : compile_node(args[0]);
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_type_of(const std::vector<ir::IR>& args) -> Status {
    if (!args.empty()) MORVEL_EMIT_TRY(compile_node(args[0]));
    emit(OpCode::TypeOf);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_call_op(const ir::OpNode& op) -> Status {
    if (op.args.empty()) return fail(ErrorSite::Arity, ErrorArgs::arity("call", 1, 0));
    return compile_call(op.args[0], std::span<const ir::IR>(op.args).subspan(1), op.kwargs, op.tail);
}

// PushPeek, and the constructs whose emitters are not part of these compilers yet (match and
// the type definitions).
template <class Flavor>
auto ConstructCompiler<Flavor>::compile_unsupported(ir::IROpCode opcode) -> Status {
    return fail(ErrorSite::CannotCompileOpcode, ErrorArgs::named(ir::ir_opcode_name(opcode)));
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_sequence(std::span<const ir::IR> statements) -> Status {
    if (statements.empty()) {
        load_nil();
        return {};
    }
    for (size_t i = 0; i < statements.size(); ++i) {
        MORVEL_EMIT_TRY(compile_node(statements[i]));
        bool valueless = is_valueless_statement(statements[i]);
        if (i + 1 < statements.size()) {
            if (!valueless) emit(OpCode::PopTop);
        } else if (valueless) {
            load_nil();
        }
    }
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_value_body(const ir::IR& node) -> Status {
    if (const auto* statements = block_items(node)) return compile_sequence(*statements);
    MORVEL_EMIT_TRY(compile_node(node));
    if (is_valueless_statement(node)) load_nil();
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_statement_body(const ir::IR& node) -> Status {
    const auto* block = block_items(node);
    std::span<const ir::IR> statements = block ? std::span<const ir::IR>(*block) : std::span<const ir::IR>(&node, 1);
    for (const auto& statement : statements) {
        if (statement.is_op(ir::IROpCode::SetLocals)) {
            statement_context_ = true;
            Status status = compile_node(statement);
            statement_context_ = false;
            MORVEL_EMIT_TRY(status);
        } else {
            MORVEL_EMIT_TRY(compile_node(statement));
            if (!is_valueless_statement(statement)) emit(OpCode::PopTop);
        }
    }
    return {};
}

}  // namespace morvel::compiler
