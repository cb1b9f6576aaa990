/*
 * Simplifies a graph by repeated local rewrites. merge_one and remove_one_empty make a single
 * change and stop, since it erases a block and renumbers edges; their callers repeat them until
 * they report false, then relink the lists if anything changed. Both redirect edges under the old
 * indices first and drop the doomed edge last. optimize cycles through the passes because one can
 * open work for another.
 */
#include "cfg/passes.h"

#include <utility>
#include <vector>

#include "cfg/analysis.h"
#include "ir/ir_enums.h"

namespace morvel::cfg {
namespace {

bool is_straight(EdgeKind kind) { return kind == EdgeKind::Unconditional || kind == EdgeKind::Fallthrough; }
bool is_conditional(EdgeKind kind) { return kind == EdgeKind::ConditionalTrue || kind == EdgeKind::ConditionalFalse; }

bool is_entry_or_exit(const ControlFlowGraph& graph, BlockId id) {
    return (graph.entry_block && *graph.entry_block == id) || (graph.exit_block && *graph.exit_block == id);
}

// A snapshot of the ids, so a loop can change graph.blocks without holding an iterator into it.
std::vector<BlockId> block_ids(const ControlFlowGraph& graph) {
    std::vector<BlockId> ids;
    ids.reserve(graph.blocks.size());
    for (const auto& [id, block] : graph.blocks) ids.push_back(id);
    return ids;
}

// Merges the first block that can absorb its only successor; false when none can.
bool merge_one(ControlFlowGraph& graph) {
    for (BlockId g : block_ids(graph)) {
        BasicBlock& block = *graph.find(g);
        if (block.successors.size() != 1) continue;
        std::size_t e = block.successors[0];
        if (!graph.is_edge(e) || !is_straight(graph.edges[e].kind)) continue;
        BlockId t = graph.edges[e].to;
        // Absorbing the entry or exit would leave the graph's stored id naming an erased block.
        if (t == g || is_entry_or_exit(graph, t)) continue;
        BasicBlock* absorbed = graph.find(t);
        // Another predecessor would still jump to t, so only a block reached by this one edge is
        // absorbed.
        if (absorbed == nullptr || absorbed->predecessors.size() != 1) continue;
        for (Instruction& op : absorbed->instructions) block.instructions.push_back(std::move(op));
        // The branch now leaving g is t's, so the condition that chooses its arm is t's too.
        block.terminator = std::move(absorbed->terminator);
        block.successors = absorbed->successors;
        // These edges keep their targets and now start at g; remove_edges below renumbers them.
        for (std::size_t index : block.successors) {
            if (graph.is_edge(index)) graph.edges[index].from = g;
        }
        graph.blocks.erase(t);
        graph.remove_edges({e});
        return true;
    }
    return false;
}

// Removes the first empty block that only forwards to another; false when there is none.
bool remove_one_empty(ControlFlowGraph& graph) {
    for (BlockId o : block_ids(graph)) {
        if (is_entry_or_exit(graph, o)) continue;
        BasicBlock& block = *graph.find(o);
        if (!block.instructions.empty() || block.successors.size() != 1) continue;
        std::size_t y = block.successors[0];
        if (!graph.is_edge(y) || !is_straight(graph.edges[y].kind)) continue;
        BlockId t = graph.edges[y].to;
        if (t == o) continue;
        BasicBlock* target = graph.find(t);
        // Predecessor edges keep their kind, so a conditional_true edge into o becomes a
        // conditional_true edge into t.
        for (std::size_t index : block.predecessors) {
            if (!graph.is_edge(index)) continue;
            graph.edges[index].to = t;
            if (target != nullptr) target->predecessors.push_back(index);
        }
        graph.blocks.erase(o);
        graph.remove_edges({y});
        return true;
    }
    return false;
}

}  // namespace

void remove_unreachable_blocks(ControlFlowGraph& graph) {
    std::set<BlockId> doomed = unreachable_blocks(graph);
    for (BlockId id : doomed) graph.blocks.erase(id);
    if (!doomed.empty()) {
        std::vector<CfgEdge> kept;
        for (CfgEdge& edge : graph.edges) {
            if (doomed.count(edge.from) == 0 && doomed.count(edge.to) == 0) kept.push_back(std::move(edge));
        }
        graph.edges = std::move(kept);
    }
    // Filtering shifted the edge indices, so the lists are rebuilt; this also runs when nothing
    // was doomed, leaving the lists in ascending order.
    graph.relink_edges();
}

std::size_t eliminate_dead_code(ControlFlowGraph& graph) {
    // Counted first, because the removal itself returns nothing.
    std::size_t count = unreachable_blocks(graph).size();
    if (count != 0) remove_unreachable_blocks(graph);
    return count;
}

std::size_t merge_blocks(ControlFlowGraph& graph) {
    std::size_t count = 0;
    while (merge_one(graph)) ++count;
    if (count != 0) remove_unreachable_blocks(graph);
    return count;
}

std::size_t remove_empty_blocks(ControlFlowGraph& graph) {
    std::size_t count = 0;
    while (remove_one_empty(graph)) ++count;
    if (count != 0) remove_unreachable_blocks(graph);
    return count;
}

std::size_t eliminate_constant_branches(ControlFlowGraph& graph) {
    std::size_t count = 0;
    for (BlockId m : block_ids(graph)) {
        BasicBlock& block = *graph.find(m);
        if (block.successors.size() != 2) continue;
        std::size_t e1 = block.successors[0];
        std::size_t e2 = block.successors[1];
        if (!graph.is_edge(e1) || !graph.is_edge(e2)) continue;
        const CfgEdge& a = graph.edges[e1];
        const CfgEdge& b = graph.edges[e2];
        if (!is_conditional(a.kind) || !is_conditional(b.kind) || a.to != b.to) continue;
        // Copied out because a and b refer into the edge array that remove_edges replaces.
        BlockId target = a.to;
        // With one way left there is nothing to choose. For example, edges 4 (conditional_true)
        // and 5 (conditional_false), both to block 7, give way to one unconditional edge to 7.
        if (!block.instructions.empty() &&
            block.instructions.back().ident == static_cast<std::int32_t>(ir::IROpCode::OpIf)) {
            block.instructions.pop_back();
        }
        graph.remove_edges({e1, e2});
        graph.add_edge(m, target, EdgeKind::Unconditional);
        ++count;
    }
    return count;
}

OptimizeCounts optimize(ControlFlowGraph& graph) {
    OptimizeCounts totals;
    // A nonzero count means at least one block or, for a branch, one edge net is gone, so the loop
    // ends, after a round that finds nothing. A block left empty by dropping its OpIf can go in
    // remove_empty_blocks in the same round.
    for (;;) {
        std::size_t dead = unreachable_blocks(graph).size();
        if (dead != 0) remove_unreachable_blocks(graph);
        std::size_t branches = eliminate_constant_branches(graph);
        std::size_t empty = remove_empty_blocks(graph);
        std::size_t merged = merge_blocks(graph);
        totals.dead_blocks += dead;
        totals.merged += merged;
        totals.empty_removed += empty;
        totals.branches_eliminated += branches;
        if (dead == 0 && branches == 0 && empty == 0 && merged == 0) return totals;
    }
}

}  // namespace morvel::cfg
