// try statements and the unwinding of blocks, handlers and finally parts by break, continue and
// return, of the shared emitters. Included by compiler_instances.cpp only.

namespace morvel::compiler {

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_finally_copy(size_t index, const ir::IR& finally_body) -> Status {
    std::vector<Region> hidden_regions(regions_.begin() + static_cast<ptrdiff_t>(index), regions_.end());
    regions_.resize(index);
    // Loops opened inside the hidden regions are not around the finally part either.
    size_t kept_loops = loops_.size();
    while (kept_loops > 0 && loops_[kept_loops - 1].region_depth > index) --kept_loops;
    std::vector<LoopEntry> hidden_loops(std::make_move_iterator(loops_.begin() + static_cast<ptrdiff_t>(kept_loops)),
                                        std::make_move_iterator(loops_.end()));
    loops_.erase(loops_.begin() + static_cast<ptrdiff_t>(kept_loops), loops_.end());
    Status status = compile_node(finally_body);
    emit(OpCode::PopTop);
    loops_.insert(loops_.end(), std::make_move_iterator(hidden_loops.begin()), std::make_move_iterator(hidden_loops.end()));
    regions_.insert(regions_.end(), hidden_regions.begin(), hidden_regions.end());
    return status;
}

template <class Flavor>
auto ConstructCompiler<Flavor>::unwind_regions(size_t floor, bool for_return) -> Status {
    for (size_t k = regions_.size(); k-- > floor;) {
        Region region = regions_[k];
        if (region.kind == Region::Kind::Block) {
            // A return leaves the frame, and the frame its blocks.
            if (!for_return) emit(OpCode::PopBlock, region.pop_block_arg);
            continue;
        }
        // A return also drops the frame's handlers; only finally parts must still run.
        if (for_return && region.finally_body == nullptr) continue;
        if (region.in_handler) emit(OpCode::ClearException);
        if (region.has_handlers) emit(OpCode::PopHandler);
        if (region.finally_body != nullptr) {
            emit(OpCode::PopHandler);
            MORVEL_EMIT_TRY(compile_finally_copy(k, *region.finally_body));
        }
    }
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_try(const std::vector<ir::IR>& args) -> Status {
    if (args.size() < 3) return fail(ErrorSite::Arity, ErrorArgs::arity("try", 3, args.size()));
    const ir::IR& body = args[0];
    const ir::IR* finally_body = is_none_literal(args[2]) ? nullptr : &args[2];
    const std::vector<ir::IR>* handlers =
        Flavor::kNarrowTryReading ? (args[1].is(ir::IRKind::List) ? &args[1].items() : nullptr)
                                  : list_or_tuple_items(args[1]);
    bool has_handlers = handlers != nullptr && !handlers->empty();

    uint32_t setup_finally = 0;
    if (finally_body) setup_finally = emit(OpCode::SetupFinally);
    if (finally_body || has_handlers) regions_.push_back(Region::try_body(finally_body, has_handlers));
    uint32_t setup_except = 0;
    if (has_handlers) setup_except = emit(OpCode::SetupExcept);
    MORVEL_EMIT_TRY(compile_node(body));
    if (has_handlers) emit(OpCode::PopHandler);
    if (finally_body || has_handlers) regions_.pop_back();
    if (finally_body) {
        emit(OpCode::PopHandler);
        MORVEL_EMIT_TRY(compile_node(*finally_body));
        emit(OpCode::PopTop);
    }
    std::vector<uint32_t> ends{emit(OpCode::Jump)};
    if (has_handlers) {
        patch_here(setup_except);
        regions_.push_back(Region::handler_chain(finally_body));
        for (const auto& handler : *handlers) {
            bool catch_all = false;
            MORVEL_EMIT_TRY(compile_handler(handler, finally_body, ends, catch_all));
            if (catch_all) break;  // a catch-all ends the chain
        }
        regions_.pop_back();
        emit(OpCode::Raise, 1);
    }
    if (finally_body) {
        patch_here(setup_finally);
        MORVEL_EMIT_TRY(compile_node(*finally_body));
        emit(OpCode::PopTop);
        emit(OpCode::ResumeUnwind);
    }
    for (uint32_t jump : ends) patch_here(jump);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_handler(const ir::IR& handler, const ir::IR* finally_body,
                                                std::vector<uint32_t>& ends, bool& catch_all) -> Status {
    const std::vector<ir::IR>* parts = nullptr;
    if constexpr (Flavor::kNarrowTryReading)
        parts = handler.is(ir::IRKind::Tuple) ? &handler.items() : nullptr;
    else
        parts = indexable_children(handler);
    if (parts == nullptr || parts->size() < 3) return {};
    const ir::IR& bound = (*parts)[1];
    uint32_t next_handler = 0;
    bool typed = false;
    MORVEL_EMIT_TRY(compile_type_tests((*parts)[0], typed, next_handler));
    std::optional<std::string_view> binding;
    if constexpr (Flavor::kNarrowTryReading) {
        if (bound.is(ir::IRKind::String)) binding = bound.text();
    } else {
        binding = node_name(bound);
    }
    if (binding) {
        emit(OpCode::LoadException, 0);
        emit(OpCode::StoreLocal, add_local(*binding));
    }
    MORVEL_EMIT_TRY(compile_node((*parts)[2]));
    emit(OpCode::ClearException);
    if (finally_body) {
        emit(OpCode::PopHandler);
        // Handled: the copy runs outside the handler region it ends.
        MORVEL_EMIT_TRY(compile_finally_copy(regions_.size() - 1, *finally_body));
    }
    ends.push_back(emit(OpCode::Jump));
    if (typed)
        patch_here(next_handler);
    else
        catch_all = true;
    return {};
}

// The type tests of a typed handler, all jumping to its start, and the jump to the next handler;
// nothing for a catch-all (types empty or not a list of them).
template <class Flavor>
auto ConstructCompiler<Flavor>::compile_type_tests(const ir::IR& types, bool& typed, uint32_t& next_handler)
    -> Status {
    const std::vector<ir::IR>* type_names = Flavor::kNarrowTryReading
                                                ? (types.is(ir::IRKind::List) ? &types.items() : nullptr)
                                                : list_or_tuple_items(types);
    typed = type_names != nullptr && !type_names->empty();
    if (!typed) return {};
    std::vector<uint32_t> matched;
    for (const auto& type : *type_names) {
        std::optional<std::string_view> type_name;
        if constexpr (Flavor::kNarrowTryReading) {
            if (!type.is(ir::IRKind::String)) continue;
            type_name = type.text();
        } else {
            type_name = node_name(type);
            if (!type_name) return fail(ErrorSite::ExpectedString);
        }
        auto word = Flavor::text_constant(*type_name);
        if (!word.ok()) return fail_with(std::move(word).error());
        emit(OpCode::CheckExcMatch, constants_.add(*word));
        matched.push_back(emit(OpCode::JumpIfTrue));
    }
    next_handler = emit(OpCode::Jump);
    for (uint32_t jump : matched) patch_here(jump);
    return {};
}

}  // namespace morvel::compiler
