// Iterative deep copy, structural equality and depth of IR trees.
#include "ir/ir_tree_ops.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ir/ir_children.h"

namespace morvel::ir {
namespace {

// A copy of the node's own fields whose child slots are all None, shaped like the source so
// that the children can be filled in afterwards.
IR shallow_clone(const IR& src) {
    switch (src.kind()) {
    case IRKind::Int: return IR::make_int(src.as_int());
    case IRKind::Float: return IR::make_float(src.as_float());
    case IRKind::Bool: return IR::make_bool(src.as_bool());
    case IRKind::None: return IR::none();
    case IRKind::PatternWildcard: return IR::pattern_wildcard();
    case IRKind::String:
    case IRKind::Bytes:
    case IRKind::Decimal:
    case IRKind::BigInt:
    case IRKind::Imaginary:
    case IRKind::Identifier:
    case IRKind::PatternVar:
        return IR::make_text(src.kind(), src.text());
    case IRKind::List:
    case IRKind::Program:
    case IRKind::Tuple:
    case IRKind::Set:
    case IRKind::PatternOr:
    case IRKind::PatternTuple:
        // As many empty slots as the source has items; clone_ir overwrites them one by one.
        return IR::make_sequence(src.kind(), std::vector<IR>(src.items().size()));
    case IRKind::Op: {
        const OpNode& op = src.op();
        OpNode copy;
        copy.opcode = op.opcode;
        copy.tail = op.tail;
        copy.args.resize(op.args.size());
        // Keys come along now because clone_ir fills only child slots. It pairs slots by position,
        // so the entries have to stand in the source's order.
        copy.kwargs = op.kwargs.copy_keys();
        copy.start_byte = op.start_byte;
        copy.end_byte = op.end_byte;
        return IR::make_op(std::move(copy));
    }
    case IRKind::Call: {
        const CallNode& call = src.call();
        CallNode copy;
        copy.args.resize(call.args.size());
        copy.kwargs = call.kwargs.copy_keys();
        copy.start_byte = call.start_byte;
        copy.end_byte = call.end_byte;
        copy.tail = call.tail;
        return IR::make_call(std::move(copy));
    }
    case IRKind::Ref: return IR::make_ref(src.ref().name, src.ref().start, src.ref().end);
    case IRKind::Dict: return IR::make_dict(std::vector<DictEntry>(src.dict_entries().size()));
    case IRKind::PatternLiteral: return IR::make_pattern_literal(IR());
    // Names only, with no child nodes, so a full copy needs no later filling.
    case IRKind::PatternStruct: return IR::make_pattern_struct(src.pattern_struct());
    case IRKind::PatternEnum:
        return IR::make_pattern_enum(src.pattern_enum().enum_name, src.pattern_enum().variant_name);
    case IRKind::Slice: return IR::make_slice(IR(), IR(), IR());
    case IRKind::Broadcast: {
        const BroadcastNode& b = src.broadcast();
        BroadcastNode copy;
        // An optional part must exist in the copy before its children are listed. Otherwise a
        // source with an operand and no target would offer two children against one slot, and
        // clone_ir would index past the end of slots.
        if (b.target) copy.target.emplace();
        if (b.operand) copy.operand.emplace();
        copy.broadcast_type = b.broadcast_type;
        return IR::make_broadcast(std::move(copy));
    }
    }
    return IR::none();
}

using NodePair = std::pair<const IR*, const IR*>;

// Matches the entries of two keyword maps by key; adds each pair of values to `out`. False
// when the key sets differ.
bool pair_kwargs(const Kwargs& a, const Kwargs& b, std::vector<NodePair>& out) {
    // With sizes equal and keys unique within a map, finding every key of a in b proves the key
    // sets equal; no second pass from b's side is needed.
    if (a.size() != b.size()) return false;
    constexpr size_t kScanLimit = 8;
    // Up to 8 entries are looked up directly; from 9 on, a hash index over b is built once and
    // serves every key of a.
    if (b.size() <= kScanLimit) {
        for (const auto& entry : a) {
            const IR* other = b.find(entry.key);
            if (!other) return false;
            out.emplace_back(&entry.value, other);
        }
        return true;
    }
    // The keys are views and the values pointers into b, so the index holds only while b is
    // unchanged, which covers this call.
    std::unordered_map<std::string_view, const IR*> by_key;
    by_key.reserve(b.size());
    for (const auto& entry : b) by_key.emplace(entry.key, &entry.value);
    for (const auto& entry : a) {
        auto it = by_key.find(entry.key);
        // A false return can leave pairs in out. Both callers give up at that point and drop the
        // list, so nobody clears it.
        if (it == by_key.end()) return false;
        out.emplace_back(&entry.value, it->second);
    }
    return true;
}

// Requires equal lengths, which the callers check first: the loop runs to a.size() and indexes b
// without a bounds check.
void pair_sequences(const std::vector<IR>& a, const std::vector<IR>& b, std::vector<NodePair>& out) {
    for (size_t i = 0; i < a.size(); ++i) out.emplace_back(&a[i], &b[i]);
}

// Compares the node's own fields; on success adds its child pairs to `out`.
bool shallow_equal(const IR& a, const IR& b, std::vector<NodePair>& out) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case IRKind::Int: return a.as_int() == b.as_int();
    case IRKind::Float: return a.as_float() == b.as_float();
    case IRKind::Bool: return a.as_bool() == b.as_bool();
    case IRKind::None:
    case IRKind::PatternWildcard:
        return true;
    case IRKind::String:
    case IRKind::Bytes:
    case IRKind::Decimal:
    case IRKind::BigInt:
    case IRKind::Imaginary:
    case IRKind::Identifier:
    case IRKind::PatternVar:
        return a.text() == b.text();
    case IRKind::List:
    case IRKind::Program:
    case IRKind::Tuple:
    case IRKind::Set:
    case IRKind::PatternOr:
    case IRKind::PatternTuple:
        if (a.items().size() != b.items().size()) return false;
        pair_sequences(a.items(), b.items(), out);
        return true;
    case IRKind::Op: {
        const OpNode& x = a.op();
        const OpNode& y = b.op();
        // Argument counts have to agree before pair_sequences runs; keyword counts are left to
        // pair_kwargs. Positions count as well, so the same operator with start_byte 4 and 9 is
        // unequal.
        if (x.tail != y.tail || x.opcode != y.opcode || x.args.size() != y.args.size() ||
            x.start_byte != y.start_byte || x.end_byte != y.end_byte)
            return false;
        pair_sequences(x.args, y.args, out);
        return pair_kwargs(x.kwargs, y.kwargs, out);
    }
    case IRKind::Call: {
        const CallNode& x = a.call();
        const CallNode& y = b.call();
        if (x.tail != y.tail || x.args.size() != y.args.size() || x.start_byte != y.start_byte ||
            x.end_byte != y.end_byte)
            return false;
        out.emplace_back(&x.func, &y.func);
        pair_sequences(x.args, y.args, out);
        return pair_kwargs(x.kwargs, y.kwargs, out);
    }
    case IRKind::Ref: {
        const RefNode& x = a.ref();
        const RefNode& y = b.ref();
        return x.name == y.name && x.start == y.start && x.end == y.end;
    }
    case IRKind::Dict: {
        const auto& x = a.dict_entries();
        const auto& y = b.dict_entries();
        if (x.size() != y.size()) return false;
        // Entries pair by index, not by key: {a: 1, b: 2} against {b: 2, a: 1} fails once key a
        // meets key b.
        for (size_t i = 0; i < x.size(); ++i) {
            out.emplace_back(&x[i].key, &y[i].key);
            out.emplace_back(&x[i].value, &y[i].value);
        }
        return true;
    }
    case IRKind::PatternLiteral:
        out.emplace_back(&a.pattern_literal(), &b.pattern_literal());
        return true;
    case IRKind::PatternStruct: {
        const PatternStructNode& x = a.pattern_struct();
        const PatternStructNode& y = b.pattern_struct();
        return x.name == y.name && x.variant == y.variant && x.fields == y.fields;
    }
    case IRKind::PatternEnum:
        return a.pattern_enum().enum_name == b.pattern_enum().enum_name &&
               a.pattern_enum().variant_name == b.pattern_enum().variant_name;
    case IRKind::Slice:
        out.emplace_back(&a.slice().start, &b.slice().start);
        out.emplace_back(&a.slice().stop, &b.slice().stop);
        out.emplace_back(&a.slice().step, &b.slice().step);
        return true;
    case IRKind::Broadcast: {
        const BroadcastNode& x = a.broadcast();
        const BroadcastNode& y = b.broadcast();
        // Agreement on presence is settled here, so that testing x alone below is enough to
        // dereference y as well.
        if (x.target.has_value() != y.target.has_value() || x.operand.has_value() != y.operand.has_value() ||
            x.broadcast_type != y.broadcast_type)
            return false;
        if (x.target) out.emplace_back(&*x.target, &*y.target);
        out.emplace_back(&x.operator_, &y.operator_);
        if (x.operand) out.emplace_back(&*x.operand, &*y.operand);
        return true;
    }
    }
    return false;
}

// Works through the pairs until one differs or none is left; shallow_equal both checks a pair and
// queues its children in the same vector. An empty list counts as equal. Taking the last pair
// first affects which difference is met first, not the answer.
bool all_pairs_equal(std::vector<NodePair> pending) {
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (!shallow_equal(*a, *b, pending)) return false;
    }
    return true;
}

}  // namespace

// Copies top down: each step writes a shell with empty child slots into its place, then queues
// every source child with the address of the slot it belongs in. For List[1, 2] the root becomes a
// List of two empty slots, which later steps fill with 1 and 2.
IR clone_ir(const IR& node) {
    IR root;
    std::vector<std::pair<const IR*, IR*>> pending{{&node, &root}};
    std::vector<IR*> slots;
    while (!pending.empty()) {
        auto [src, dst] = pending.back();
        pending.pop_back();
        // The copy's child vectors are sized here and never resized, so slot pointers stay valid.
        *dst = shallow_clone(*src);
        slots.clear();
        // Both traversals must visit children in the same order, since slots[i] receives the i-th
        // source child. One slots vector serves all nodes, because its addresses are copied into
        // pending before the next clear.
        for_each_child(*dst, [&](IR& slot) { slots.push_back(&slot); });
        size_t i = 0;
        for_each_child(*src, [&](const IR& child) { pending.emplace_back(&child, slots[i++]); });
    }
    return root;
}

bool ir_equal(const IR& a, const IR& b) { return all_pairs_equal({{&a, &b}}); }

// Two empty maps yield no pairs and so compare equal.
bool kwargs_equal(const Kwargs& a, const Kwargs& b) {
    std::vector<NodePair> pairs;
    if (!pair_kwargs(a, b, pairs)) return false;
    return all_pairs_equal(std::move(pairs));
}

// Each pending node carries its own depth, the root's being 1. List[7, List[8]] puts 7 and the
// inner list at depth 2 and 8 at depth 3, so the result is 3.
size_t ir_depth(const IR& node) {
    size_t deepest = 0;
    std::vector<std::pair<const IR*, size_t>> pending{{&node, 1}};
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for_each_child(*current, [&](const IR& child) { pending.emplace_back(&child, depth + 1); });
    }
    return deepest;
}

}  // namespace morvel::ir
