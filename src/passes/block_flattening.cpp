// Block flattening. Whether a subtree contains an assignment is computed once per node on the
// way up and kept on a stack beside the rewrite, so nested blocks are not searched again at
// every level.
#include "passes/block_flattening.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "ir/ir_children.h"
#include "passes/rewrite.h"

namespace morvel::semantic {
namespace {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

bool is_searched_sequence(const IR& node) {
    return node.is(IRKind::List) || node.is(IRKind::Program) || node.is(IRKind::Tuple);
}

// The search for SetLocals, below the given node, without the flags of the stack: only needed
// for a block that carries keyword values, whose flag then also covers those.
bool args_contain_assignment(const IR& block) {
    std::vector<const IR*> pending;
    for (const IR& arg : block.op().args) pending.push_back(&arg);
    while (!pending.empty()) {
        const IR* node = pending.back();
        pending.pop_back();
        if (node->is(IRKind::Op)) {
            IROpCode code = node->op().opcode;
            if (code == IROpCode::SetLocals) return true;
            if (code == IROpCode::OpLambda || code == IROpCode::FnDef) continue;
        } else if (!is_searched_sequence(*node)) {
            continue;
        }
        ir::for_each_child(*node, [&](const IR& child) { pending.push_back(&child); });
    }
    return false;
}

class Flattener {
public:
    // Called by the bottom-up rewrite in post-order: the flags of the node's children are the
    // last ones on the stack, in visiting order.
    IR operator()(IR node) {
        const size_t base = flags_.size() - ir::child_count(node);
        bool contains = own_flag(node, base);
        IR result = flatten(std::move(node), base, contains);
        flags_.resize(base);
        flags_.push_back(contains);
        return result;
    }

private:
    bool any_flag(size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            if (flags_[i]) return true;
        return false;
    }

    bool own_flag(const IR& node, size_t base) const {
        if (node.is(IRKind::Op)) {
            IROpCode code = node.op().opcode;
            if (code == IROpCode::SetLocals) return true;
            if (code == IROpCode::OpLambda || code == IROpCode::FnDef) return false;
            return any_flag(base, flags_.size());
        }
        if (is_searched_sequence(node)) return any_flag(base, flags_.size());
        return false;
    }

    // A statement block is spliced when none of its args contains an assignment.
    bool splices(const IR& statement, bool statement_flag) const {
        if (!statement.is_op(IROpCode::OpBlock)) return false;
        if (statement.op().kwargs.empty()) return !statement_flag;
        return !args_contain_assignment(statement);
    }

    // `contains` is updated for the rebuilt node: spliced statements contribute nothing, and
    // the keywords of a spliced block are dropped with it.
    IR flatten(IR node, size_t base, bool& contains) const {
        std::vector<IR>* statements = nullptr;
        if (node.is_op(IROpCode::OpBlock))
            statements = &node.op().args;
        else if (node.is(IRKind::Program))
            statements = &node.items();
        else
            return node;
        bool has_block = false;
        for (const IR& statement : *statements) has_block = has_block || statement.is_op(IROpCode::OpBlock);
        if (!has_block) return node;

        std::vector<IR> flat;
        flat.reserve(statements->size());
        bool flat_contains = false;
        for (size_t i = 0; i < statements->size(); ++i) {
            IR& statement = (*statements)[i];
            bool flag = flags_[base + i];
            if (splices(statement, flag)) {
                for (IR& inner : statement.op().args) flat.push_back(std::move(inner));
            } else {
                flat_contains = flat_contains || flag;
                flat.push_back(std::move(statement));
            }
        }
        // An OpBlock's keyword values follow its args among its children.
        if (node.is(IRKind::Op)) flat_contains = flat_contains || any_flag(base + statements->size(), flags_.size());
        *statements = std::move(flat);
        contains = flat_contains;
        return node;
    }

    std::vector<bool> flags_;
};

}  // namespace

IR block_flattening(IR tree) {
    Flattener flattener;
    return ir::rewrite_bottom_up(std::move(tree), [&](IR node) { return flattener(std::move(node)); });
}

}  // namespace morvel::semantic
