// Operators, literals, builders, f-strings, attribute and item access, broadcasting and the ND
// constructs of the shared emitters. Included by compiler_instances.cpp only.

namespace morvel::compiler {

template <class Flavor>
auto ConstructCompiler<Flavor>::operand_pair(const std::vector<ir::IR>& args, ErrorSite missing, ErrorSite invalid,
                                             const ir::IR*& left, const ir::IR*& right) -> Status {
    if (args.empty()) return fail(missing);
    if (args.size() >= 2) {
        left = &args[0];
        right = &args[1];
        return {};
    }
    const auto* items = list_or_tuple_items(args[0]);
    if (items == nullptr) return fail(invalid);
    if (items->size() < 2) {
        // The reader fails at the first item it cannot find.
        if constexpr (Flavor::kShortOperandListIsIndexError)
            return fail(ErrorSite::OperandIndexOutOfRange, ErrorArgs::index(items->size(), items->size()));
        else
            return fail(invalid);
    }
    left = &(*items)[0];
    right = &(*items)[1];
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_binary(OpCode op, const std::vector<ir::IR>& args) -> Status {
    const ir::IR* left = nullptr;
    const ir::IR* right = nullptr;
    MORVEL_EMIT_TRY(operand_pair(args, ErrorSite::BinaryOperandsMissing, ErrorSite::BinaryOperandsInvalid, left, right));
    MORVEL_EMIT_TRY(compile_node(*left));
    MORVEL_EMIT_TRY(compile_node(*right));
    emit(op);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_unary(OpCode op, const std::vector<ir::IR>& args) -> Status {
    if (args.empty()) return fail(ErrorSite::UnaryOperandMissing);
    MORVEL_EMIT_TRY(compile_node(args[0]));
    emit(op);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_null_coalesce(const std::vector<ir::IR>& args) -> Status {
    const ir::IR* left = nullptr;
    const ir::IR* right = nullptr;
    MORVEL_EMIT_TRY(operand_pair(args, ErrorSite::NullCoalesceOperands, ErrorSite::NullCoalesceOperands, left, right));
    MORVEL_EMIT_TRY(compile_node(*left));
    uint32_t jump = emit(OpCode::JumpIfNotNoneOrPop);
    MORVEL_EMIT_TRY(compile_node(*right));
    patch_here(jump);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_builder(OpCode op, const std::vector<ir::IR>& args) -> Status {
    MORVEL_EMIT_TRY(compile_all(args));
    emit(op, static_cast<uint32_t>(args.size()));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_dict_literal(const std::vector<ir::IR>& args) -> Status {
    for (const auto& entry : args) {
        if constexpr (Flavor::kPairsListOrTupleOnly) {
            const auto* pair = list_or_tuple_items(entry);
            if (pair == nullptr) return fail(ErrorSite::DictEntryNotPair);
            if (pair->size() < 2) return fail(ErrorSite::DictEntryTooShort);
            MORVEL_EMIT_TRY(compile_node((*pair)[0]));
            MORVEL_EMIT_TRY(compile_node((*pair)[1]));
        } else {
            const auto* pair = indexable_children(entry);
            if (pair == nullptr) return fail(ErrorSite::NodeNotIndexable);
            if (pair->empty()) return fail(ErrorSite::OperandIndexOutOfRange, ErrorArgs::index(0, 0));
            MORVEL_EMIT_TRY(compile_node((*pair)[0]));
            if (pair->size() < 2) return fail(ErrorSite::OperandIndexOutOfRange, ErrorArgs::index(1, pair->size()));
            MORVEL_EMIT_TRY(compile_node((*pair)[1]));
        }
    }
    emit(OpCode::BuildDict, static_cast<uint32_t>(args.size()));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_fstring(const std::vector<ir::IR>& args) -> Status {
    uint32_t parts = 0;
    for (const auto& part : args) {
        std::optional<std::string_view> text;
        if constexpr (Flavor::kFstringTextPartsAnyName)
            text = node_name(part);
        else if (part.is(ir::IRKind::String))
            text = part.text();
        if (text) {
            MORVEL_EMIT_TRY(load_constant(Flavor::text_constant(*text)));
            ++parts;
        } else if (part.is(ir::IRKind::Tuple)) {
            MORVEL_EMIT_TRY(compile_fstring_expression(part));
            ++parts;
        }
    }
    if (parts == 0) return load_constant(Flavor::text_constant(""));
    if (parts > 1) emit(OpCode::BuildString, parts);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_fstring_expression(const ir::IR& part) -> Status {
    const auto& items = part.items();
    const ir::IR* spec = nullptr;
    if constexpr (Flavor::kFstringPairWithoutSpec) {
        if (items.size() < 2) return fail(ErrorSite::Arity, ErrorArgs::arity("fstring", 2, items.size()));
        if (items.size() >= 3) spec = &items[2];
    } else {
        // The conversion is read before the spec, so a pair fails at item 2 and a single at 1.
        if (items.size() < 3)
            return fail(ErrorSite::OperandIndexOutOfRange, ErrorArgs::index(items.size() < 2 ? 1u : 2u, items.size()));
        spec = &items[2];
    }
    uint64_t conversion = items[1].is(ir::IRKind::Int) ? static_cast<uint64_t>(items[1].as_int()) : 0;
    bool has_spec = spec != nullptr && !is_none_literal(*spec);
    MORVEL_EMIT_TRY(compile_node(items[0]));
    if (has_spec) {
        std::optional<std::string_view> text;
        if constexpr (Flavor::kFstringTextPartsAnyName)
            text = node_name(*spec);
        else if (spec->is(ir::IRKind::String))
            text = spec->text();
        if (!text) return fail(ErrorSite::FormatSpecNotText);
        MORVEL_EMIT_TRY(load_constant(Flavor::text_constant(*text)));
    }
    emit(OpCode::FormatValue, static_cast<uint32_t>(conversion * 2 + (has_spec ? 1 : 0)));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_attribute(ir::IROpCode opcode, const std::vector<ir::IR>& args) -> Status {
    bool is_set = opcode == ir::IROpCode::SetAttr;
    size_t needed = is_set ? 3 : 2;
    if (args.size() < needed)
        return fail(ErrorSite::Arity, ErrorArgs::arity(is_set ? "setattr" : "getattr", needed, args.size()));
    MORVEL_EMIT_TRY(compile_node(args[0]));
    if (is_set) MORVEL_EMIT_TRY(compile_node(args[2]));
    auto name = node_name(args[1]);
    if (!name) return fail(ErrorSite::ExpectedString);
    emit(is_set ? OpCode::SetAttr : OpCode::GetAttr, name_index(*name));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_item(ir::IROpCode opcode, const std::vector<ir::IR>& args) -> Status {
    bool is_set = opcode == ir::IROpCode::SetItem;
    size_t needed = is_set ? 3 : 2;
    if (args.size() < needed)
        return fail(ErrorSite::Arity, ErrorArgs::arity(is_set ? "setitem" : "getitem", needed, args.size()));
    MORVEL_EMIT_TRY(compile_node(args[0]));
    if (is_set) {
        MORVEL_EMIT_TRY(compile_node(args[1]));
        MORVEL_EMIT_TRY(compile_node(args[2]));
        emit(OpCode::SetItem);
        return {};
    }
    if constexpr (Flavor::kSliceIndexAsThreeValues) {
        if (args[1].is(ir::IRKind::Slice)) {
            const auto& slice = args[1].slice();
            MORVEL_EMIT_TRY(compile_node(slice.start));
            MORVEL_EMIT_TRY(compile_node(slice.stop));
            MORVEL_EMIT_TRY(compile_node(slice.step));
            emit(OpCode::GetItem, 1);
            return {};
        }
    }
    MORVEL_EMIT_TRY(compile_node(args[1]));
    emit(OpCode::GetItem);
    return {};
}

namespace detail {
inline constexpr uint32_t kBroadcastFilter = 1;
inline constexpr uint32_t kBroadcastOperand = 2;
inline constexpr uint32_t kBroadcastNdRecursion = 4;
inline constexpr uint32_t kBroadcastNdMap = 8;
}  // namespace detail

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_broadcast_op(const std::vector<ir::IR>& args) -> Status {
    if (args.size() < 4) return fail(ErrorSite::BroadcastArity);
    uint32_t flags = args[3].is(ir::IRKind::Bool) && args[3].as_bool() ? detail::kBroadcastFilter : 0;
    MORVEL_EMIT_TRY(compile_node(args[0]));
    MORVEL_EMIT_TRY(compile_node(args[1]));
    if (!is_none_literal(args[2])) {
        MORVEL_EMIT_TRY(compile_node(args[2]));
        flags |= detail::kBroadcastOperand;
    }
    emit(OpCode::Broadcast, flags);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_broadcast_node(const ir::BroadcastNode& broadcast) -> Status {
    uint32_t flags = broadcast.broadcast_type == ir::BroadcastType::If ? detail::kBroadcastFilter : 0;
    if (broadcast.target) MORVEL_EMIT_TRY(compile_node(*broadcast.target));
    const ir::IR& op = broadcast.operator_;
    if (op.is_op(ir::IROpCode::NdRecursion) || op.is_op(ir::IROpCode::NdMap)) {
        flags |= op.is_op(ir::IROpCode::NdRecursion) ? detail::kBroadcastNdRecursion : detail::kBroadcastNdMap;
        if (!op.op().args.empty()) MORVEL_EMIT_TRY(compile_node(op.op().args[0]));
    } else {
        MORVEL_EMIT_TRY(compile_node(op));
        if (broadcast.operand) {
            MORVEL_EMIT_TRY(compile_node(*broadcast.operand));
            flags |= detail::kBroadcastOperand;
        }
    }
    emit(OpCode::Broadcast, flags);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_nd(OpCode op, const std::vector<ir::IR>& args) -> Status {
    size_t least = Flavor::kNdSingleOperandIsDeclaration ? 1 : 2;
    if (args.size() < least) {
        load_nil();
        return {};
    }
    MORVEL_EMIT_TRY(compile_node(args[0]));
    if (args.size() == 1 || is_none_literal(args[1])) {
        emit(op, 1);  // the declaration form: one value
        return {};
    }
    MORVEL_EMIT_TRY(compile_node(args[1]));
    emit(op, 0);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::literal_word(const ir::IR& node) -> Result<Word, Error> {
    using ir::IRKind;
    switch (node.kind()) {
    case IRKind::Int: return Flavor::int_constant(node.as_int());
    case IRKind::Float: return Flavor::float_constant(node.as_float());
    case IRKind::String: return Flavor::text_constant(node.text());
    case IRKind::Bytes: return Flavor::bytes_constant(node.text());
    case IRKind::Bool: return Flavor::boolean(node.as_bool());
    case IRKind::Decimal: return Flavor::decimal_constant(node.text());
    case IRKind::Imaginary: return Flavor::imaginary_constant(node.text());
    default: return Flavor::nil();
    }
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_literal(const ir::IR& node) -> Status {
    return load_constant(literal_word(node));
}

}  // namespace morvel::compiler
