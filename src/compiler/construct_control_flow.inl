// Conditionals, short-circuit operators, blocks, loops with sync mode and the range fast path,
// and the exits break, continue, return and raise, of the shared emitters. Included by
// compiler_instances.cpp only.

namespace morvel::compiler {

template <class Flavor>
bool ConstructCompiler<Flavor>::branch_cannot_fall_through() const {
    if (instructions_.empty() || is_jump_target_here()) return false;
    OpCode last = instructions_.back().op;
    return last == OpCode::Return || last == OpCode::Jump;
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_if(const std::vector<ir::IR>& args) -> Status {
    if (args.empty()) return fail(ErrorSite::Arity, ErrorArgs::arity("if", 1, 0));
    std::span<const ir::IR> branches;
    if constexpr (Flavor::kIfTakesNonListAsOneBranch) {
        const auto* items = list_or_tuple_items(args[0]);
        branches = items ? std::span<const ir::IR>(*items) : std::span<const ir::IR>(&args[0], 1);
    } else if (const auto* children = indexable_children(args[0])) {
        branches = *children;
    }
    if (branches.empty()) {
        load_nil();
        return {};
    }
    std::vector<uint32_t> ends;
    for (const auto& branch : branches) {
        const auto* pair = Flavor::kPairsListOrTupleOnly ? list_or_tuple_items(branch) : indexable_children(branch);
        if (pair == nullptr || pair->size() != 2) continue;
        MORVEL_EMIT_TRY(compile_node((*pair)[0]));
        uint32_t next = emit(OpCode::JumpIfFalse);
        MORVEL_EMIT_TRY(compile_value_body((*pair)[1]));
        // The elision is sound only when nothing lands after the branch's last instruction.
        if (!(Flavor::kIfElidesEndJumpAfterTransfer && branch_cannot_fall_through())) ends.push_back(emit(OpCode::Jump));
        patch_here(next);
    }
    if (args.size() > 1)
        MORVEL_EMIT_TRY(compile_value_body(args[1]));
    else
        load_nil();
    for (uint32_t jump : ends) patch_here(jump);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_and_or(bool is_or, const std::vector<ir::IR>& args) -> Status {
    ErrorSite site = is_or ? ErrorSite::OrOperands : ErrorSite::AndOperands;
    const ir::IR* left = nullptr;
    const ir::IR* right = nullptr;
    MORVEL_EMIT_TRY(operand_pair(args, site, site, left, right));
    MORVEL_EMIT_TRY(compile_node(*left));
    emit(OpCode::ToBool);
    uint32_t jump = emit(is_or ? OpCode::JumpIfTrueOrPop : OpCode::JumpIfFalseOrPop);
    MORVEL_EMIT_TRY(compile_node(*right));
    emit(OpCode::ToBool);
    patch_here(jump);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_block(const std::vector<ir::IR>& statements) -> Status {
    if (statements.empty()) {
        load_nil();
        return {};
    }
    bool module_level = depth_ == 0;
    emit(OpCode::PushBlock, static_cast<uint32_t>(varnames_.size()) | (module_level ? 0x80000000u : 0u));
    scopes_.emplace_back();
    regions_.push_back(Region::block(module_level ? 1u : 0u));
    MORVEL_EMIT_TRY(compile_sequence(statements));
    regions_.pop_back();
    scopes_.pop_back();
    emit(OpCode::PopBlock, module_level ? 1 : 0);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_while(const std::vector<ir::IR>& args) -> Status {
    if (args.size() < 2) return fail(ErrorSite::Arity, ErrorArgs::arity("while", 2, args.size()));
    const ir::IR& body = args[1];
    uint32_t start = here();
    loops_.emplace_back(start, false, regions_.size());
    bool sync = false;
    SyncSave saved = begin_loop_sync(body, sync);
    MORVEL_EMIT_TRY(compile_node(args[0]));
    uint32_t exit_test = emit(OpCode::JumpIfFalse);
    MORVEL_EMIT_TRY(compile_statement_body(body));
    if (sync) flush_writeback();
    emit(OpCode::Jump, start);
    LoopEntry loop = std::move(loops_.back());
    loops_.pop_back();
    uint32_t exit = here();
    if (sync) flush_writeback();
    uint32_t after_flush = here();
    load_nil();
    patch(exit_test, exit);
    // A break has flushed already.
    for (uint32_t jump : loop.break_jumps) patch(jump, sync ? after_flush : exit);
    end_loop_sync(std::move(saved));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_for(const std::vector<ir::IR>& args) -> Status {
    if (args.size() < 3) return fail(ErrorSite::Arity, ErrorArgs::arity("for", 3, args.size()));
    const ir::IR& target = args[0];
    const ir::IR& iterable = args[1];
    const ir::IR& body = args[2];
    auto variable = node_name(target);
    // A loop variable that existed before the loop gets its old value back afterwards.
    SavedVariable saved_variable;
    if (variable) {
        if (auto slot = find_local(*variable)) {
            uint32_t save = add_local("_for_save_" + std::to_string(*slot));
            emit(OpCode::LoadLocal, *slot);
            emit(OpCode::StoreLocal, save);
            saved_variable = std::pair{*slot, save};
        }
    }
    Status status;
    bool done = false;
    if (variable && !session_->long_range_loops.contains(&body)) {
        auto range_args = range_call_arguments(iterable);
        // Steps that are not literals, and a zero step, run by the generic path over the evaluated
        // call, where range itself decides what they mean.
        std::optional<int64_t> step = 1;
        if (range_args && range_args->size() >= 3) step = literal_step((*range_args)[2]);
        if (range_args && !range_args->empty() && step && *step != 0)
            done = compile_range_loop(*variable, *range_args, *step, body, saved_variable, status);
    }
    if (!done) status = compile_generic_loop(target, variable, iterable, body, saved_variable);
    MORVEL_EMIT_TRY(status);
    load_nil();
    return {};
}

template <class Flavor>
void ConstructCompiler<Flavor>::restore_loop_variable(const SavedVariable& saved) {
    if (!saved) return;
    emit(OpCode::LoadLocal, saved->second);
    emit(OpCode::StoreLocal, saved->first);
}

namespace detail {
inline constexpr uint32_t kRangeSlotLimit = 255;
inline constexpr uint32_t kRangeExitLimit = 0x7FFF;
inline constexpr uint32_t kRangeHeaderLimit = 0xFFFF;
}  // namespace detail

// Returns false, with nothing emitted, when the loop cannot take the fast path: a slot beyond 8
// bits, or a body too long for the 15-bit exit distance (then the loop is remembered, so that
// every later compilation of it goes to the generic path at once).
template <class Flavor>
bool ConstructCompiler<Flavor>::compile_range_loop(std::string_view variable, std::span<const ir::IR> range_args,
                                                   int64_t step, const ir::IR& body, const SavedVariable& saved_variable,
                                                   Status& status) {
    auto existing = find_local(variable);
    uint32_t slot = existing ? *existing : static_cast<uint32_t>(varnames_.size());
    uint32_t stop_slot = static_cast<uint32_t>(varnames_.size()) + (existing ? 0 : 1);
    if (slot > detail::kRangeSlotLimit || stop_slot > detail::kRangeSlotLimit) return false;

    Checkpoint mark = checkpoint();
    emit(OpCode::PushBlock, static_cast<uint32_t>(varnames_.size()));
    slot = add_local(variable);
    stop_slot = add_local("_range_stop_" + std::to_string(varnames_.size()));
    const ir::IR* start_node = range_args.size() >= 2 ? &range_args[0] : nullptr;
    const ir::IR& stop_node = range_args.size() >= 2 ? range_args[1] : range_args[0];
    if (start_node) {
        status = compile_node(*start_node);
        if (!status.ok()) return true;
    } else {
        load_constant_word(Flavor::int_constant(0));
    }
    emit(OpCode::StoreLocal, slot);
    status = compile_node(stop_node);
    if (!status.ok()) return true;
    emit(OpCode::StoreLocal, stop_slot);

    uint32_t header = here();
    loops_.emplace_back(std::nullopt, false, regions_.size());
    bool sync = false;
    SyncSave saved = begin_loop_sync(body, sync);
    uint32_t descending = step < 0 ? 0x8000u : 0u;
    emit(OpCode::ForRangeInt, (slot << 24) | (stop_slot << 16) | descending);
    status = compile_statement_body(body);
    if (!status.ok()) return true;
    if (sync) flush_writeback();
    uint32_t increment = here();
    loops_.back().continue_target = increment;
    if (step >= -128 && step <= 127 && header <= detail::kRangeHeaderLimit) {
        auto step_byte = static_cast<uint32_t>(static_cast<uint8_t>(static_cast<int8_t>(step)));
        emit(OpCode::ForRangeStep, (slot << 24) | (step_byte << 16) | header);
    } else {
        emit(OpCode::LoadLocal, slot);
        load_constant_word(Flavor::int_constant(step));
        emit(OpCode::Add);
        emit(OpCode::StoreLocal, slot);
        emit(OpCode::Jump, header);
    }
    LoopEntry loop = std::move(loops_.back());
    loops_.pop_back();
    for (uint32_t jump : loop.continue_jumps) patch(jump, increment);
    uint32_t pop_block = here();
    if (pop_block - header > detail::kRangeExitLimit) {
        end_loop_sync(std::move(saved));
        rewind(std::move(mark));
        session_->long_range_loops.insert(&body);
        return false;
    }
    emit(OpCode::PopBlock, 0);
    instructions_[header].arg |= pop_block - header;
    for (uint32_t jump : loop.break_jumps) patch(jump, pop_block);
    restore_loop_variable(saved_variable);
    if (sync) flush_writeback();
    end_loop_sync(std::move(saved));
    return true;
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_generic_loop(const ir::IR& target, std::optional<std::string_view> variable,
                                                     const ir::IR& iterable, const ir::IR& body,
                                                     const SavedVariable& saved_variable) -> Status {
    emit(OpCode::PushBlock, static_cast<uint32_t>(varnames_.size()));
    MORVEL_EMIT_TRY(compile_node(iterable));
    emit(OpCode::GetIter);
    uint32_t start = here();
    loops_.emplace_back(start, true, regions_.size());
    uint32_t next = emit(OpCode::ForIter);
    if (variable)
        emit(OpCode::StoreLocal, add_local(*variable));
    else
        MORVEL_EMIT_TRY(compile_loop_target(target));
    bool sync = false;
    SyncSave saved = begin_loop_sync(body, sync);
    MORVEL_EMIT_TRY(compile_statement_body(body));
    if (sync) flush_writeback();
    emit(OpCode::Jump, start);
    LoopEntry loop = std::move(loops_.back());
    loops_.pop_back();
    uint32_t exit = here();
    if (sync) flush_writeback();
    emit(OpCode::PopBlock, 0);
    restore_loop_variable(saved_variable);
    patch(next, exit);
    for (uint32_t jump : loop.break_jumps) patch(jump, exit);
    end_loop_sync(std::move(saved));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_loop_target(const ir::IR& target) -> Status {
    // Every value that the unpacking pushes must be stored, so any other shape is refused.
    if (!target.is(ir::IRKind::Tuple)) return fail(ErrorSite::UnsupportedLoopTarget);
    const auto& items = target.items();
    size_t star = items.size();
    for (size_t i = 0; i < items.size(); ++i) {
        if (is_star_element(items[i])) {
            star = i;
            break;
        }
    }
    if (star < items.size()) {
        size_t after = items.size() - star - 1;
        if (star > 0xFF || after > 0xFF) return fail(ErrorSite::TooManyUnpackTargets);
        emit(OpCode::UnpackEx, static_cast<uint32_t>((star << 8) + after));
    } else {
        emit(OpCode::UnpackSequence, static_cast<uint32_t>(items.size()));
    }
    for (const auto& item : items) {
        if (auto name = node_name(item)) {
            emit(OpCode::StoreLocal, add_local(*name));
        } else if (is_star_element(item)) {
            auto rest = node_name(item.items()[1]);
            emit(OpCode::StoreLocal, add_local(rest ? *rest : std::string_view()));
        } else if (item.is(ir::IRKind::Tuple)) {
            MORVEL_EMIT_TRY(compile_loop_target(item));
        } else {
            return fail(ErrorSite::UnsupportedLoopTarget);
        }
    }
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_break() -> Status {
    if (loops_.empty()) return fail(ErrorSite::BreakOutsideLoop);
    MORVEL_EMIT_TRY(unwind_regions(loops_.back().region_depth, false));
    if (loops_.back().iterator_on_stack) emit(OpCode::PopTop);
    if (sync_mode_) flush_writeback();
    uint32_t jump = emit(OpCode::Jump);
    loops_.back().break_jumps.push_back(jump);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_continue() -> Status {
    if (loops_.empty()) return fail(ErrorSite::ContinueOutsideLoop);
    MORVEL_EMIT_TRY(unwind_regions(loops_.back().region_depth, false));
    if (sync_mode_) flush_writeback();
    LoopEntry& loop = loops_.back();
    if (loop.continue_target) {
        emit(OpCode::Jump, *loop.continue_target);
    } else {
        loop.continue_jumps.push_back(emit(OpCode::Jump));
    }
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_return(const std::vector<ir::IR>& args) -> Status {
    if (args.empty())
        load_nil();
    else
        MORVEL_EMIT_TRY(compile_node(args[0]));
    MORVEL_EMIT_TRY(unwind_regions(0, true));
    emit(OpCode::Return);
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_raise(const std::vector<ir::IR>& args) -> Status {
    if (args.empty()) {
        emit(OpCode::Raise, 1);
        return {};
    }
    MORVEL_EMIT_TRY(compile_node(args[0]));
    emit(OpCode::Raise, 0);
    return {};
}

}  // namespace morvel::compiler
