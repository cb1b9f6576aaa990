// Assignment (SetLocals): names, unpacking, destructuring by a compiled pattern, lambda naming
// and closure patching, of the shared emitters. Included by compiler_instances.cpp only.

namespace morvel::compiler {

namespace detail {

inline bool is_reference_or_tuple(const ir::IR& node) {
    return node.is(ir::IRKind::Identifier) || node.is(ir::IRKind::Ref) || node.is(ir::IRKind::Tuple);
}

}  // namespace detail

template <class Flavor>
bool ConstructCompiler<Flavor>::needs_destructuring(const ir::IR& target) const {
    for (const auto& element : target.items()) {
        if (is_star_element(element) || element.is(ir::IRKind::List)) return true;
        if (element.is(ir::IRKind::Tuple)) {
            const auto& inner = element.items();
            if (std::all_of(inner.begin(), inner.end(), detail::is_reference_or_tuple)) return true;
        }
    }
    return false;
}

template <class Flavor>
auto ConstructCompiler<Flavor>::destructuring_pattern(const ir::IR& tuple, typename Flavor::Pattern& out,
                                                      uint64_t depth) -> Status {
    using Pattern = typename Flavor::Pattern;
    // This tuple's record and its elements' records must all lie within the matched depth.
    if (depth + 2 > kMaxPatternDepth) return fail(ErrorSite::PatternTooDeep);
    std::vector<Pattern> elements;
    elements.reserve(tuple.items().size());
    bool starred = false;
    for (const auto& element : tuple.items()) {
        if (auto name = node_name(element)) {
            elements.push_back(Pattern::variable(add_local(*name)));
        } else if (is_star_element(element)) {
            // One star per tuple: the matcher could not split the items between two.
            if (starred) return fail(ErrorSite::UnsupportedDestructuring);
            starred = true;
            auto rest = node_name(element.items()[1]);
            elements.push_back(Pattern::star(add_local(rest ? *rest : std::string_view())));
        } else if (element.is(ir::IRKind::Tuple)) {
            Pattern inner;
            MORVEL_EMIT_TRY(destructuring_pattern(element, inner, depth + 1));
            elements.push_back(std::move(inner));
        } else {
            return fail(ErrorSite::UnsupportedDestructuring);
        }
    }
    out = Pattern::tuple(std::move(elements));
    return {};
}

template <class Flavor>
auto ConstructCompiler<Flavor>::compile_set_locals(const std::vector<ir::IR>& args, const ir::Kwargs& kwargs)
    -> Status {
    std::span<const ir::IR> values(args);
    bool unpack = false;
    if (values.size() >= 3 && values.back().is(ir::IRKind::Bool)) {
        unpack = values.back().as_bool();
        values = values.first(values.size() - 1);
    }
    const ir::IR* target = kwargs.find("names");
    if (target == nullptr && values.size() >= 2 && values[0].is(ir::IRKind::Tuple)) {
        target = &values[0];
        values = values.subspan(1);
    }
    if (target == nullptr) {
        statement_context_ = false;
        load_nil();
        return {};
    }
    bool statement = std::exchange(statement_context_, false);

    if (values.size() == 1 && target->is(ir::IRKind::Tuple)) {
        const ir::IR* pattern_target = target;
        bool test = true;
        if (target->items().size() == 1) {
            if (target->items()[0].is(ir::IRKind::Tuple))
                pattern_target = &target->items()[0];
            else
                test = false;
        }
        if (test && needs_destructuring(*pattern_target)) {
            typename Flavor::Pattern pattern;
            MORVEL_EMIT_TRY(destructuring_pattern(*pattern_target, pattern, 0));
            auto index = static_cast<uint32_t>(patterns_.size());
            patterns_.push_back(std::move(pattern));
            MORVEL_EMIT_TRY(compile_node(values[0]));
            emit(OpCode::DupTop);
            emit(OpCode::MatchAssignPatternVM, index);
            emit(OpCode::BindMatch, 0);
            std::vector<std::string_view> names;
            collect_names(*target, names);
            for (std::string_view name : names) {
                auto slot = find_local(name);
                if (!slot) continue;
                if (depth_ == 0 || captured_.contains(name)) {
                    emit(OpCode::LoadLocal, *slot);
                    emit(OpCode::StoreScope, name_index(name));
                }
            }
            if (statement) emit(OpCode::PopTop);
            return {};
        }
    }

    std::vector<std::string_view> names;
    collect_names(*target, names);
    if (names.empty()) {
        load_nil();
        return {};
    }
    size_t n = names.size();
    size_t v = values.size();
    if (n == 1 && v == 1 && !unpack) {
        bool lambda = values[0].is_op(ir::IROpCode::OpLambda);
        if (lambda) pending_name_ = std::string(names[0]);
        Status status = compile_node(values[0]);
        pending_name_.reset();
        MORVEL_EMIT_TRY(status);
        if (!statement) emit(OpCode::DupTop);
        emit_store(names[0]);
        if (lambda) patch_closures(names[0]);
        return {};
    }
    if (v == 1) {
        MORVEL_EMIT_TRY(compile_node(values[0]));
        emit(OpCode::UnpackSequence, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            if (i + 1 == n && !statement) emit(OpCode::DupTop);
            emit_store(names[i]);
        }
        return {};
    }
    // Pairwise: every value is compiled once, in order. Names beyond the values take copies of
    // the last value; values beyond the names still run, and their results are dropped.
    for (size_t j = 0; j < n; ++j) {
        if (v == 0) {
            load_nil();
        } else if (j < v) {
            MORVEL_EMIT_TRY(compile_node(values[j]));
            if (j + 1 == v)
                for (size_t copy = v; copy < n; ++copy) emit(OpCode::DupTop);
        }
        if (j + 1 == n && !statement) emit(OpCode::DupTop);
        emit_store(names[j]);
    }
    for (size_t j = n; j < v; ++j) {
        MORVEL_EMIT_TRY(compile_node(values[j]));
        emit(OpCode::PopTop);
    }
    return {};
}

template <class Flavor>
void ConstructCompiler<Flavor>::patch_closures(std::string_view name) {
    if (depth_ != 0 && captured_.contains(name)) return;
    auto slot = find_local(name);
    if (!slot) return;
    uint32_t name_arg = name_index(name);
    auto& bindings = scopes_.back();
    for (const auto& [other, other_slot] : bindings) {
        if (other == name) continue;
        emit(OpCode::LoadLocal, other_slot);
        emit(OpCode::LoadLocal, *slot);
        emit(OpCode::PatchClosure, name_arg);
    }
    std::erase_if(bindings, [&](const NameSlot& binding) { return binding.first == name; });
    bindings.emplace_back(std::string(name), *slot);
}

}  // namespace morvel::compiler
