// The direct children of an IR node, in the one visiting order every walk uses: Op args then
// keyword values; Call func, args, keyword values; collection elements; Dict key then value per
// entry; the inner node of PatternLiteral; Slice start, stop, step; Broadcast target (when
// present), operator, operand (when present). All other kinds have no children.
#pragma once

#include <type_traits>
#include <utility>

#include "ir/ir.h"

namespace morvel::ir {

// Calls f(child) with a reference to each child slot of `node` (IR& or const IR&), in order.
template <class Node, class F>
    requires std::is_same_v<std::remove_const_t<Node>, IR>
void for_each_child(Node& node, F&& f) {
    switch (node.kind()) {
    case IRKind::Op: {
        auto& op = node.op();
        for (auto& arg : op.args) f(arg);
        for (auto& entry : op.kwargs) f(entry.value);
        return;
    }
    case IRKind::Call: {
        auto& call = node.call();
        f(call.func);
        for (auto& arg : call.args) f(arg);
        for (auto& entry : call.kwargs) f(entry.value);
        return;
    }
    case IRKind::List:
    case IRKind::Program:
    case IRKind::Tuple:
    case IRKind::Set:
    case IRKind::PatternOr:
    case IRKind::PatternTuple:
        for (auto& item : node.items()) f(item);
        return;
    case IRKind::Dict:
        for (auto& entry : node.dict_entries()) {
            f(entry.key);
            f(entry.value);
        }
        return;
    case IRKind::PatternLiteral:
        f(node.pattern_literal());
        return;
    case IRKind::Slice: {
        auto& slice = node.slice();
        f(slice.start);
        f(slice.stop);
        f(slice.step);
        return;
    }
    case IRKind::Broadcast: {
        auto& broadcast = node.broadcast();
        if (broadcast.target) f(*broadcast.target);
        f(broadcast.operator_);
        if (broadcast.operand) f(*broadcast.operand);
        return;
    }
    default:
        return;
    }
}

inline size_t child_count(const IR& node) {
    size_t count = 0;
    for_each_child(node, [&](const IR&) { ++count; });
    return count;
}

// Rebuilds `node` with every direct child replaced by f(child), children passed by value in
// visiting order; everything else is kept. A node without children is returned as it is.
template <class F>
IR map_children(IR node, F&& f) {
    for_each_child(node, [&](IR& child) { child = f(std::move(child)); });
    return node;
}

}  // namespace morvel::ir
