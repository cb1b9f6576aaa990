// The tail-position walk. Each node's flag depends only on its parent's, so the work list can
// be processed in any order; nodes are updated in place.
#include "passes/tail_positions.h"

#include <utility>
#include <vector>

#include "ir/ir_children.h"

namespace morvel::ir {
namespace {

using Work = std::vector<std::pair<IR*, bool>>;

bool is_branch_container(const IR& node) { return node.is(IRKind::List) || node.is(IRKind::Tuple); }

// An if's branch list: each (condition, body) pair gives the body the incoming flag.
void push_if_branches(IR& branches, bool in_tail, Work& work) {
    for (IR& branch : branches.items()) {
        if (branch.is(IRKind::Tuple) && branch.items().size() == 2) {
            work.emplace_back(&branch.items()[0], false);
            work.emplace_back(&branch.items()[1], in_tail);
        } else {
            work.emplace_back(&branch, false);
        }
    }
}

// A match's case list: each (pattern, guard, body, ...) case gives its body the incoming flag.
void push_match_cases(IR& cases, bool in_tail, Work& work) {
    for (IR& entry : cases.items()) {
        if (entry.is(IRKind::Tuple) && entry.items().size() > 2) {
            auto& parts = entry.items();
            for (size_t i = 0; i < parts.size(); ++i) work.emplace_back(&parts[i], i == 2 && in_tail);
        } else {
            work.emplace_back(&entry, false);
        }
    }
}

void push_op_children(OpNode& op, bool in_tail, Work& work) {
    auto& args = op.args;
    const size_t n = args.size();
    for (auto& entry : op.kwargs) work.emplace_back(&entry.value, false);
    switch (op.opcode) {
    case IROpCode::OpReturn:
        for (IR& arg : args) work.emplace_back(&arg, in_tail);
        return;
    case IROpCode::OpBlock:
        for (size_t i = 0; i < n; ++i) work.emplace_back(&args[i], i + 1 == n && in_tail);
        return;
    case IROpCode::OpIf:
        for (size_t i = 0; i < n; ++i) {
            if (i == 0 && is_branch_container(args[0]))
                push_if_branches(args[0], in_tail, work);
            else
                work.emplace_back(&args[i], i == 1 && in_tail);
        }
        return;
    case IROpCode::OpMatch:
        for (size_t i = 0; i < n; ++i) {
            if (i == 1 && is_branch_container(args[1]))
                push_match_cases(args[1], in_tail, work);
            else
                work.emplace_back(&args[i], false);
        }
        return;
    case IROpCode::OpLambda:
    case IROpCode::FnDef:
        // The body is the value of the function being defined, whatever surrounds it.
        for (size_t i = 0; i < n; ++i) work.emplace_back(&args[i], i == 1);
        return;
    default:
        for (IR& arg : args) work.emplace_back(&arg, false);
        return;
    }
}

}  // namespace

IR mark_tail_positions(IR tree, bool in_tail_position) {
    Work work{{&tree, in_tail_position}};
    while (!work.empty()) {
        auto [node, in_tail] = work.back();
        work.pop_back();
        switch (node->kind()) {
        case IRKind::Call: {
            CallNode& call = node->call();
            call.tail = in_tail && (call.func.is(IRKind::Identifier) || call.func.is(IRKind::Ref));
            for_each_child(*node, [&](IR& child) { work.emplace_back(&child, false); });
            break;
        }
        case IRKind::Op:
            push_op_children(node->op(), in_tail, work);
            break;
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple:
        case IRKind::Set:
        case IRKind::Dict:
        case IRKind::Slice:
        case IRKind::Broadcast:
            for_each_child(*node, [&](IR& child) { work.emplace_back(&child, false); });
            break;
        default:
            // Literals, names and patterns (PatternLiteral included) are not entered.
            break;
        }
    }
    return tree;
}

}  // namespace morvel::ir
