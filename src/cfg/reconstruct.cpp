/*
 * Turns a control-flow graph back into operations, either nested if and while operations or one
 * flat sequence. The structured form walks from the entry towards the exit by regions: a block
 * with one successor is appended and followed, while a block with two becomes a loop or a branch
 * whose parts are regions of their own, built by recursion. The regions of one rebuild share a set
 * of visited blocks, so a block is emitted at most once, by the region that enters it first.
 * Factory errors and too deep nesting end the rebuild and are passed up unchanged. The flat form
 * needs no factory and cannot report an error.
 */
#include "cfg/reconstruct.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/native_stack.h"
#include "ir/ir_enums.h"

namespace morvel::cfg {
namespace {

bool is_jump(EdgeKind kind) { return kind == EdgeKind::Break || kind == EdgeKind::Continue || kind == EdgeKind::Return; }

bool is_loop_record(const Instruction& op) {
    return op.ident == static_cast<std::int32_t>(ir::IROpCode::OpWhile) ||
           op.ident == static_cast<std::int32_t>(ir::IROpCode::OpFor);
}

// Leaves out Nop operations, so an else arm whose blocks hold nothing else comes out empty and
// two_way builds the if without an else part.
void append_filtered(std::vector<Instruction>& out, const BasicBlock& block) {
    for (const Instruction& op : block.instructions) {
        if (op.ident != static_cast<std::int32_t>(ir::IROpCode::Nop)) out.push_back(op);
    }
}

// One object serves one rebuild: visited_ is not cleared, so a second walk from the same entry
// would return an empty list.
class Rebuilder {
public:
    Rebuilder(const ControlFlowGraph& graph, OpFactory& factory) : graph_(graph), factory_(factory) {}

    // Lists the operations from `start` up to, but not including, `stop`. The walk also ends, with
    // what it has so far, at a visited block, an unknown id, a successor that names no edge, or a
    // successor count other than one or two; none of these is an error.
    Result<std::vector<Instruction>, CfgError> region(BlockId start, BlockId stop, int depth) {
        // Depth counts nested regions, not blocks: a long straight chain stays in the loop below
        // and uses no further native stack.
        if (depth > kMaxNestingDepth || !base::native_stack_has_room()) return err(CfgError::NestingTooDeep);
        std::vector<Instruction> result;
        // Tested before the visited set is touched, so the stop block stays unmarked for the
        // region that owns it. Every later change of `cur` is compared with `stop` first, so the
        // loop never enters it.
        if (start == stop) return result;
        BlockId cur = start;
        for (;;) {
            if (!visited_.insert(cur).second) return result;
            const BasicBlock* block = graph_.find(cur);
            if (block == nullptr) return result;
            // Successors are indexes into the graph's edge list. Checking them all here lets the
            // code below and two_way index `edges` directly.
            bool linked = std::all_of(block->successors.begin(), block->successors.end(),
                                      [&](std::size_t index) { return graph_.is_edge(index); });
            if (!linked) {
                append_filtered(result, *block);
                return result;
            }
            if (block->successors.size() == 1) {
                const CfgEdge& edge = graph_.edges[block->successors[0]];
                append_filtered(result, *block);
                // A break, continue or return carries its own jump: what lies behind the edge
                // belongs to the loop or function it leaves, not to this region.
                if (edge.to == stop || is_jump(edge.kind)) return result;
                cur = edge.to;
                continue;
            }
            if (block->successors.size() != 2) {
                append_filtered(result, *block);
                return result;
            }
            // The Result carries a failure and the optional inside it says whether this region
            // goes on, hence the double dereference.
            auto next = two_way(*block, stop, depth, result);
            if (!next) return err(next.error());
            if (!*next) return result;
            cur = **next;
        }
    }

private:
    // The step at a block with two successors; the block where the region goes on, if any.
    Result<std::optional<BlockId>, CfgError> two_way(const BasicBlock& block, BlockId stop, int depth,
                                                     std::vector<Instruction>& result) {
        const CfgEdge* first = &graph_.edges[block.successors[0]];
        const CfgEdge* second = &graph_.edges[block.successors[1]];
        // Found by kind, not by position, as the two successors may come in either order.
        const CfgEdge* true_edge = first->kind == EdgeKind::ConditionalTrue    ? first
                                   : second->kind == EdgeKind::ConditionalTrue ? second
                                                                               : nullptr;
        // A loop whose body always breaks or returns has no way back to its header; the loop
        // record construction left in the header still names it, and rebuilding it as an if
        // would run the record's loop and then its body a second time.
        bool holds_loop = !block.instructions.empty() && is_loop_record(block.instructions.back());
        // Example: header 1 has a true edge to 2 and a false edge to 3, and 2 goes back to 1. The
        // search from 2 meets 1, so 2 becomes the loop body and the region goes on at 3.
        if (true_edge != nullptr && (holds_loop || leads_back(true_edge->to, block.id, stop))) {
            if (holds_loop) {
                // What a merge put before the loop record runs once, before the loop.
                for (std::size_t i = 0; i + 1 < block.instructions.size(); ++i) {
                    // The bound leaves out the last instruction, the loop record, which the
                    // rebuilt loop replaces: of [a, Nop, record] just a is appended.
                    if (block.instructions[i].ident != static_cast<std::int32_t>(ir::IROpCode::Nop)) {
                        result.push_back(block.instructions[i]);
                    }
                }
            }
            auto loop = while_loop(block, *true_edge, depth);
            if (!loop) return err(loop.error());
            result.push_back(std::move(*loop));
            std::optional<BlockId> after = false_successor(block);
            if (!after || *after == stop) return std::optional<BlockId>{};
            return after;
        }
        std::optional<Instruction> condition = block.terminator;
        append_filtered(result, block);
        bool shaped = (first->kind == EdgeKind::ConditionalTrue && second->kind == EdgeKind::ConditionalFalse) ||
                      (first->kind == EdgeKind::ConditionalFalse && second->kind == EdgeKind::ConditionalTrue);
        // Without one true and one false edge there are no arms to tell apart; the block's own
        // instructions are already in the result and the region ends.
        if (!shaped) return std::optional<BlockId>{};
        BlockId then_target = first->kind == EdgeKind::ConditionalTrue ? first->to : second->to;
        BlockId else_target = first->kind == EdgeKind::ConditionalFalse ? first->to : second->to;
        // Both arms stop at the merge block and neither emits it; the current region continues
        // there, after the if.
        BlockId merge = merge_point(then_target, else_target, stop);
        auto then_records = region(then_target, merge, depth + 1);
        if (!then_records) return err(then_records.error());
        auto else_records = region(else_target, merge, depth + 1);
        if (!else_records) return err(else_records.error());
        if (!condition) {
            auto made = factory_.true_condition();
            if (!made) return err(made.error());
            condition = std::move(*made);
        }
        auto then_block = factory_.block(*then_records);
        if (!then_block) return err(then_block.error());
        std::optional<Instruction> else_block;
        // An empty else arm gives no else part, whereas an empty then arm still becomes a block,
        // because if_op requires one.
        if (!else_records->empty()) {
            auto made = factory_.block(*else_records);
            if (!made) return err(made.error());
            else_block = std::move(*made);
        }
        auto made_if = factory_.if_op(*condition, *then_block, else_block);
        if (!made_if) return err(made_if.error());
        result.push_back(std::move(*made_if));
        // The stop block belongs to an enclosing region or loop header, so this region must not go
        // on into it.
        if (merge == stop) return std::optional<BlockId>{};
        return std::optional<BlockId>{merge};
    }

    // The body region stops at the header, so the back edge ends it. The header's terminator
    // becomes the condition, or a constant true one when it has none.
    Result<Instruction, CfgError> while_loop(const BasicBlock& header, const CfgEdge& true_edge, int depth) {
        auto body = region(true_edge.to, header.id, depth + 1);
        if (!body) return err(body.error());
        std::optional<Instruction> condition = header.terminator;
        if (!condition) {
            auto made = factory_.true_condition();
            if (!made) return err(made.error());
            condition = std::move(*made);
        }
        auto body_block = factory_.block(*body);
        if (!body_block) return err(body_block.error());
        return factory_.while_loop(*condition, *body_block);
    }

    std::optional<BlockId> false_successor(const BasicBlock& block) const {
        for (std::size_t index : block.successors) {
            if (graph_.is_edge(index) && graph_.edges[index].kind == EdgeKind::ConditionalFalse) {
                return graph_.edges[index].to;
            }
        }
        return std::nullopt;
    }

    // Whether a path from `from` returns to `header` without leaving the region: the search never
    // passes the region's stop block or the exit block. Searching further would run through an
    // enclosing loop's header and back, and take every if inside a loop body for a loop.
    bool leads_back(BlockId from, BlockId header, BlockId stop) const {
        std::vector<BlockId> stack{from};
        std::set<BlockId> seen;
        while (!stack.empty()) {
            BlockId id = stack.back();
            stack.pop_back();
            // Tested before anything else, so a block whose true edge leads to itself counts as a
            // loop, with an empty body.
            if (id == header) return true;
            if (id == stop || (graph_.exit_block && id == *graph_.exit_block)) continue;
            if (!seen.insert(id).second) continue;
            const BasicBlock* block = graph_.find(id);
            if (block == nullptr) continue;
            for (std::size_t index : block->successors) {
                if (graph_.is_edge(index)) stack.push_back(graph_.edges[index].to);
            }
        }
        return false;
    }

    // Blocks in the order a depth-first search from `start` first reaches them, the last
    // successor explored first; the region's stop block is listed but not entered.
    std::vector<BlockId> reachable_list(BlockId start, BlockId stop) const {
        std::vector<BlockId> order;
        std::vector<BlockId> stack{start};
        std::set<BlockId> seen;
        while (!stack.empty()) {
            BlockId id = stack.back();
            stack.pop_back();
            // Marked when popped, not when pushed: a block may wait on the stack more than once,
            // and its first pop fixes its place in the order.
            if (!seen.insert(id).second) continue;
            order.push_back(id);
            // Not going past the stop block keeps blocks reached only through it from being chosen
            // as a merge point.
            if (id == stop) continue;
            const BasicBlock* block = graph_.find(id);
            if (block == nullptr) continue;
            for (std::size_t index : block->successors) {
                if (graph_.is_edge(index)) stack.push_back(graph_.edges[index].to);
            }
        }
        return order;
    }

    // Picks the first block in the then arm's search order that the else arm also reaches, or the
    // stop block if they share none. With 2 and 3 as targets, both leading to 4, the lists 2, 4
    // and 3, 4 give 4. For an if without else the false target is 4 itself, so the else region
    // starts at its stop and is empty.
    BlockId merge_point(BlockId then_target, BlockId else_target, BlockId stop) const {
        std::vector<BlockId> then_list = reachable_list(then_target, stop);
        std::vector<BlockId> else_list = reachable_list(else_target, stop);
        std::set<BlockId> else_set(else_list.begin(), else_list.end());
        for (BlockId id : then_list) {
            if (else_set.count(id) != 0) return id;
        }
        return stop;
    }

    const ControlFlowGraph& graph_;
    OpFactory& factory_;
    // Shared by all nested regions; it also ends the walk on a cycle that was not recognised as a
    // loop.
    std::set<BlockId> visited_;
};

}  // namespace

// A graph lacking an entry or an exit block gives an empty list, not an error.
Result<std::vector<Instruction>, CfgError> reconstruct_structured(const ControlFlowGraph& graph, OpFactory& factory) {
    if (!graph.entry_block || !graph.exit_block) return std::vector<Instruction>{};
    Rebuilder rebuilder(graph, factory);
    return rebuilder.region(*graph.entry_block, *graph.exit_block, 0);
}

// Unlike the structured rebuild, this keeps Nop operations and loop records as they stand. The
// exit block's instructions are left out.
std::vector<Instruction> flatten(const ControlFlowGraph& graph) {
    std::vector<Instruction> out;
    if (!graph.entry_block) return out;
    std::vector<BlockId> stack{*graph.entry_block};
    std::set<BlockId> visited;
    while (!stack.empty()) {
        BlockId id = stack.back();
        stack.pop_back();
        // The visited test is needed here as well as before the push, since two blocks can both
        // push a shared successor before it is visited.
        if ((graph.exit_block && id == *graph.exit_block) || visited.count(id) != 0) continue;
        const BasicBlock* block = graph.find(id);
        if (block == nullptr) continue;
        visited.insert(id);
        out.insert(out.end(), block->instructions.begin(), block->instructions.end());
        // Pushed in reverse, so the first successor ends on top of the stack and is walked first.
        for (auto it = block->successors.rbegin(); it != block->successors.rend(); ++it) {
            if (!graph.is_edge(*it)) continue;
            BlockId to = graph.edges[*it].to;
            if (visited.count(to) == 0) stack.push_back(to);
        }
    }
    return out;
}

}  // namespace morvel::cfg
