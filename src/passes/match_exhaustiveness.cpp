// The type-tracking walk and the exhaustiveness test of one match.
#include "passes/match_exhaustiveness.h"

#include <utility>
#include <vector>

namespace morvel::semantic {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

namespace {

constexpr std::string_view kWarningCode = "I103";

bool is_list_or_tuple_node(const IR& node) { return node.is(IRKind::List) || node.is(IRKind::Tuple); }

// The name a parameter entry binds: a bare name, [name, default], or ["*", name] for the rest.
const std::string* parameter_name(const IR& param) {
    if (param.is(IRKind::String)) return &param.text();
    if (!param.is(IRKind::Tuple) || param.items().empty() || !param.items().front().is(IRKind::String)) return nullptr;
    const std::vector<IR>& parts = param.items();
    if (parts.front().text() == "*" && parts.size() >= 2 && parts[1].is(IRKind::String)) return &parts[1].text();
    // The pointer refers into the parameter node, so it is valid no longer than the tree is.
    return &parts.front().text();
}

// Parameters hide outer names of the same spelling, whatever those were.
void hide_parameters(MatchTypeTables& tables, const IR& params) {
    // The erasures change the tables for good, so visit_op saves a copy before it calls this and a
    // Restore step brings the outer names back.
    if (!is_list_or_tuple_node(params)) return;
    for (const IR& param : params.items()) {
        const std::string* bound = parameter_name(param);
        if (bound == nullptr) continue;
        const std::string& name = *bound;
        tables.value_types.erase(name);
        tables.enum_types.erase(name);
        tables.union_types.erase(name);
    }
}

// name = value with one plain target: the name now holds whatever the value is known to be.
void track_assignment(MatchTypeTables& tables, const ir::OpNode& op) {
    // The caller has checked that there are at least two args: the target list and the value.
    const IR& targets = op.args[0];
    if (!is_list_or_tuple_node(targets) || targets.items().size() != 1) return;
    const IR& target = targets.items().front();
    std::string name;
    if (target.is(IRKind::Identifier)) {
        name = target.text();
    } else if (target.is(IRKind::Ref)) {
        name = target.ref().name;
    } else {
        return;
    }
    tables.enum_types.erase(name);
    tables.union_types.erase(name);
    // The old value_types entry is still in place while the right side is classified, so x = x
    // keeps the type of x. A value of unknown type must erase the entry, or a later match would be
    // checked against the previous type.
    if (std::optional<TypeInfo> type = classify_value(tables, op.args[1])) {
        tables.value_types.insert_or_assign(std::move(name), std::move(*type));
    } else {
        tables.value_types.erase(name);
    }
}

void track_enum(MatchTypeTables& tables, const ir::OpNode& op) {
    if (op.args.size() < 2 || !op.args[0].is(IRKind::String) || !op.args[1].is(IRKind::Tuple)) return;
    std::set<std::string> variants;
    for (const IR& variant : op.args[1].items()) {
        if (variant.is(IRKind::String)) variants.insert(variant.text());
    }
    // A later definition of the same name replaces the whole variant set; the two are not merged.
    tables.enum_types.insert_or_assign(op.args[0].text(), std::move(variants));
}

void track_union(MatchTypeTables& tables, const ir::OpNode& op) {
    if (op.args.size() < 3 || !op.args[0].is(IRKind::String) || !op.args[2].is(IRKind::List)) return;
    std::map<std::string, bool> variants;
    for (const IR& variant : op.args[2].items()) {
        if (!variant.is(IRKind::Tuple) || variant.items().size() < 2) continue;
        const IR& name = variant.items()[0];
        if (!name.is(IRKind::String)) continue;
        const IR& fields = variant.items()[1];
        // The flag tells union_gap whether a bare variant name is enough to cover the variant:
        // ("Circle", ["r"]) stores true, ("Empty", []) stores false.
        variants.insert_or_assign(name.text(), fields.is(IRKind::List) && !fields.items().empty());
    }
    tables.union_types.insert_or_assign(op.args[0].text(), std::move(variants));
}

// The walk keeps its own stack, so trees of any depth are safe. A statement or function saves
// the tables on entry; `Reset` goes back to the saved state before each part of a statement,
// `Restore` puts it back and drops it when the statement or function ends.
class TypeWalk {
public:
    // Both references belong to the caller and must outlive the walk. The tables are changed in
    // place, so what top-level definitions and assignments record is still there when run returns.
    TypeWalk(MatchTypeTables& tables, std::vector<AnalyzerWarning>& warnings) : tables_(tables), warnings_(warnings) {}

    void run(const IR& root) {
        push(Step::Visit, &root);
        while (!steps_.empty()) {
            // The task is copied before the pop because visit pushes onto steps_, which may move
            // the vector's storage.
            const Task task = steps_.back();
            steps_.pop_back();
            switch (task.step) {
                case Step::Visit: visit(*task.node); break;
                // This copies, since the same saved state is needed again for the next part and
                // for the final Restore. Restore can move because it drops the entry right after.
                case Step::Reset: tables_ = saved_.back(); break;
                case Step::Restore:
                    tables_ = std::move(saved_.back());
                    saved_.pop_back();
                    break;
            }
        }
    }

private:
    enum class Step : uint8_t { Visit, Reset, Restore };
    struct Task {
        Step step;
        // Null for Reset and Restore. For Visit it points into the tree being walked, which must
        // therefore stay unchanged until run ends.
        const IR* node;
    };

    void push(Step step, const IR* node = nullptr) { steps_.push_back({step, node}); }

    // Pushed in reverse, so that they run in order.
    void push_nodes(const std::vector<IR>& nodes) {
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) push(Step::Visit, &*it);
    }
    void push_kwargs(const ir::Kwargs& kwargs) {
        // The index is tested before it is decremented, so the unsigned counter goes 2, 1, 0 for
        // three kwargs and the loop does nothing for none.
        for (size_t k = kwargs.size(); k-- > 0;) push(Step::Visit, &kwargs[k].value);
    }

    void visit(const IR& node) {
        switch (node.kind()) {
            case IRKind::Op: visit_op(node.op()); return;
            case IRKind::List:
            case IRKind::Program:
            case IRKind::Tuple:
            case IRKind::Set: push_nodes(node.items()); return;
            case IRKind::Dict: {
                const std::vector<ir::DictEntry>& entries = node.dict_entries();
                for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                    // The value goes on the stack first so that the key is visited before it.
                    push(Step::Visit, &it->value);
                    push(Step::Visit, &it->key);
                }
                return;
            }
            case IRKind::Call: {
                const ir::CallNode& call = node.call();
                // The pushes are in reverse here too: the callee is visited first, then the
                // positional args, then the kwargs.
                push_kwargs(call.kwargs);
                push_nodes(call.args);
                push(Step::Visit, &call.func);
                return;
            }
            // Patterns, literals, names, slices and broadcasts hold nothing the walk reads; a
            // match inside a broadcast is therefore not checked.
            default: return;
        }
    }

    void visit_op(const ir::OpNode& op) {
        switch (op.opcode) {
            case IROpCode::OpIf:
            case IROpCode::OpWhile:
            case IROpCode::OpFor:
                // Every part starts from the state before the statement, and nothing outlives it.
                saved_.push_back(tables_);
                // Restore lies below everything the statement pushes, so it runs last, after
                // nested statements have popped their own saved copies. With two args and no
                // kwargs the steps run as Reset, args[0], Reset, args[1], Restore.
                push(Step::Restore);
                push_kwargs(op.kwargs);
                for (auto it = op.args.rbegin(); it != op.args.rend(); ++it) {
                    push(Step::Visit, &*it);
                    push(Step::Reset);
                }
                return;
            case IROpCode::OpMatch:
                // The check runs before the children are visited, so it sees the tables as they
                // are on entry to the match, and its warning comes before those of nested matches.
                check_match_exhaustive(tables_, op.args, op.start_byte, op.end_byte, warnings_);
                push_nodes(op.args);
                return;
            case IROpCode::OpLambda:
            case IROpCode::FnDef:
                // The copy must be taken before the parameters are hidden. Saved afterwards, it
                // would lack the outer names, and they would stay forgotten once the function
                // ends.
                saved_.push_back(tables_);
                if (!op.args.empty()) hide_parameters(tables_, op.args[0]);
                push(Step::Restore);
                push_kwargs(op.kwargs);
                push_nodes(op.args);
                return;
            case IROpCode::SetLocals:
                // The size test is the precondition of track_assignment, which reads args[0] and
                // args[1] without checking.
                if (op.args.size() >= 2) track_assignment(tables_, op);
                if (!op.args.empty()) {
                    push_nodes(op.args);
                    return;
                }
                break;
            case IROpCode::EnumDef: track_enum(tables_, op); return;
            case IROpCode::UnionDef: track_union(tables_, op); return;
            default: break;
        }
        push_kwargs(op.kwargs);
        push_nodes(op.args);
    }

    MatchTypeTables& tables_;
    std::vector<AnalyzerWarning>& warnings_;
    std::vector<Task> steps_;
    // A stack with one full copy of the tables for each if, loop or function still open, the
    // innermost last. Each push needs exactly one Restore step, or an outer statement would get
    // the wrong state back.
    std::vector<MatchTypeTables> saved_;
};

// PatternVar, PatternWildcard, or an alternative list holding one of them.
bool is_catch_all(const IR& pattern) {
    if (pattern.is(IRKind::PatternVar) || pattern.is(IRKind::PatternWildcard)) return true;
    if (!pattern.is(IRKind::PatternOr)) return false;
    for (const IR& alternative : pattern.items()) {
        if (is_catch_all(alternative)) return true;
    }
    return false;
}

// Alternatives stand for themselves, in order.
void collect_alternatives(const IR& pattern, std::vector<const IR*>& out) {
    if (!pattern.is(IRKind::PatternOr)) {
        out.push_back(&pattern);
        return;
    }
    // Nested alternatives are flattened: (A | (B | C)) adds A, B and C, so the gap functions need
    // not look inside a PatternOr.
    for (const IR& alternative : pattern.items()) collect_alternatives(alternative, out);
}

// The ascending names joined by ", ".
std::string join_names(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// A GetAttr whose object is a plain name: that name, else null.
const std::string* attribute_owner(const IR& node) {
    if (!node.is_op(IROpCode::GetAttr) || node.op().args.empty()) return nullptr;
    const IR& owner = node.op().args[0];
    // The pointer is borrowed from the node. An owner that is not a Ref, such as the inner GetAttr
    // of a.b.c, gives null, so the caller treats the type as unknown.
    return owner.is(IRKind::Ref) ? &owner.ref().name : nullptr;
}

std::optional<std::string> enum_gap(const MatchTypeTables& tables, const std::string& enum_name,
                                    const std::vector<const IR*>& patterns) {
    std::set<std::string> covered;
    for (const IR* pattern : patterns) {
        // The enum name must match too, so a variant of the same spelling from another enum covers
        // nothing.
        if (pattern->is(IRKind::PatternEnum) && pattern->pattern_enum().enum_name == enum_name)
            covered.insert(pattern->pattern_enum().variant_name);
    }
    const auto known = tables.enum_types.find(enum_name);
    // A variable can outlast its enum's entry: after c = Color.Red, assigning to Color erases the
    // enum but leaves c typed as Color. The variants are then unknown and the message cannot list
    // the missing ones.
    if (known == tables.enum_types.end()) return "Non-exhaustive match on enum '" + enum_name + "'";
    if (covered == known->second) return std::nullopt;
    std::set<std::string> missing;
    // With variants {Blue, Green, Red} and only Red covered, the message ends in "missing: Blue,
    // Green".
    for (const std::string& variant : known->second) {
        if (!covered.contains(variant)) missing.insert(variant);
    }
    return "Non-exhaustive match on enum '" + enum_name + "'; missing: " + join_names(missing);
}

std::optional<std::string> union_gap(const MatchTypeTables& tables, const std::string& union_name,
                                     const std::vector<const IR*>& patterns) {
    const auto known = tables.union_types.find(union_name);
    // As in enum_gap, the variable's recorded type may name a union that has since been erased
    // from the tables.
    if (known == tables.union_types.end()) return "Non-exhaustive match on union '" + union_name + "'";
    const std::map<std::string, bool>& variants = known->second;
    std::set<std::string> covered;
    for (const IR* pattern : patterns) {
        if (pattern->is(IRKind::PatternStruct)) {
            const ir::PatternStructNode& p = pattern->pattern_struct();
            // `variant` is optional and is tested before it is read. A variant the union does not
            // have is ignored.
            if (p.name == union_name && p.variant && variants.contains(*p.variant)) covered.insert(*p.variant);
        } else if (pattern->is(IRKind::PatternEnum)) {
            // A bare variant name covers only a variant without fields.
            const ir::PatternEnumNode& p = pattern->pattern_enum();
            const auto variant = variants.find(p.variant_name);
            if (p.enum_name == union_name && variant != variants.end() && !variant->second) covered.insert(p.variant_name);
        }
    }
    std::set<std::string> missing;
    // With variants {Circle: true, Empty: false}, the bare patterns Shape.Circle and Shape.Empty
    // cover just Empty, so Circle is reported as missing.
    for (const auto& [variant, has_fields] : variants) {
        if (!covered.contains(variant)) missing.insert(variant);
    }
    if (missing.empty()) return std::nullopt;
    return "Non-exhaustive match on union '" + union_name + "'; missing: " + join_names(missing);
}

std::optional<std::string> bool_gap(const std::vector<const IR*>& patterns) {
    bool has_true = false;
    bool has_false = false;
    for (const IR* pattern : patterns) {
        // Only Bool literals count: a case for the Int 1 does not cover True.
        if (!pattern->is(IRKind::PatternLiteral) || !pattern->pattern_literal().is(IRKind::Bool)) continue;
        (pattern->pattern_literal().as_bool() ? has_true : has_false) = true;
    }
    if (has_true && has_false) return std::nullopt;
    // Not both flags are set at this point, so seeing true leaves "False", seeing false leaves
    // "True", and seeing neither leaves both.
    const char* missing = has_true ? "False" : has_false ? "True" : "True, False";
    return std::string("Non-exhaustive match on boolean; missing: ") + missing;
}

}  // namespace

void MatchTypeTables::clear() {
    enum_types.clear();
    union_types.clear();
    value_types.clear();
}

// The walk continues from whatever the tables already hold, so a caller that wants an independent
// run must clear them first.
void track_types(MatchTypeTables& tables, const IR& node, std::vector<AnalyzerWarning>& warnings) {
    TypeWalk(tables, warnings).run(node);
}

std::optional<TypeInfo> classify_value(const MatchTypeTables& tables, const IR& expr) {
    switch (expr.kind()) {
        case IRKind::Bool: return TypeInfo{TypeInfo::Kind::Bool, {}};
        case IRKind::Op:
            if (const std::string* owner = attribute_owner(expr)) {
                // Enums are looked up before unions, so a name present in both tables is
                // classified as an enum. With Color a known enum, Color.Red gives {Enum, "Color"}.
                if (tables.enum_types.contains(*owner)) return TypeInfo{TypeInfo::Kind::Enum, *owner};
                if (tables.union_types.contains(*owner)) return TypeInfo{TypeInfo::Kind::Union, *owner};
            }
            return std::nullopt;
        case IRKind::Ref: {
            const auto known = tables.value_types.find(expr.ref().name);
            if (known == tables.value_types.end()) return std::nullopt;
            // The result is a copy, so track_assignment can overwrite the very entry it came from.
            return known->second;
        }
        case IRKind::Call:
            if (const std::string* owner = attribute_owner(expr.call().func)) {
                // Calling a variant builds a union value: Shape.Circle(2) gives {Union, "Shape"}
                // when Shape is a known union. A call on an enum's attribute stays unknown.
                if (tables.union_types.contains(*owner)) return TypeInfo{TypeInfo::Kind::Union, *owner};
            }
            return std::nullopt;
        default: return std::nullopt;
    }
}

void check_match_exhaustive(const MatchTypeTables& tables, std::span<const IR> args, uint64_t start_byte,
                            uint64_t end_byte, std::vector<AnalyzerWarning>& warnings) {
    // Cases held in a List instead of a Tuple are not checked, and no warning is given for them.
    if (args.size() < 2 || !args[1].is(IRKind::Tuple)) return;
    // Guarded cases may not run, so only the unguarded ones count.
    std::vector<const IR*> unguarded;
    for (const IR& entry : args[1].items()) {
        if (!entry.is(IRKind::Tuple) || entry.items().size() < 2 || !entry.items()[1].is(IRKind::None)) continue;
        // The patterns are borrowed from `args`, which outlives these vectors; nothing is cloned.
        unguarded.push_back(&entry.items()[0]);
    }
    for (const IR* pattern : unguarded) {
        // An unguarded catch-all settles the match whatever the subject's type is, so this comes
        // before the type is looked up.
        if (is_catch_all(*pattern)) return;
    }
    std::vector<const IR*> patterns;
    for (const IR* pattern : unguarded) collect_alternatives(*pattern, patterns);

    std::optional<std::string> message;
    const std::optional<TypeInfo> type = classify_value(tables, args[0]);
    // Without a known type there is no variant list to compare with, so the general hint is given
    // even when the cases are true and false.
    if (!type) {
        message = "Match has no wildcard branch; exhaustiveness depends on runtime values";
    } else if (type->kind == TypeInfo::Kind::Enum) {
        message = enum_gap(tables, type->name, patterns);
    } else if (type->kind == TypeInfo::Kind::Union) {
        message = union_gap(tables, type->name, patterns);
    } else {
        message = bool_gap(patterns);
    }
    // The gap functions return nothing when every variant or both booleans are covered, and then
    // no warning is added.
    if (!message) return;
    warnings.push_back(AnalyzerWarning{std::string(kWarningCode), std::move(*message), start_byte, end_byte, 1});
}

}  // namespace morvel::semantic
