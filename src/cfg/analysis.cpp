#include "cfg/analysis.h"

#include <algorithm>
#include <deque>

namespace morvel::cfg {

std::set<BlockId> reachable_blocks(const ControlFlowGraph& graph) {
    std::set<BlockId> seen;
    if (!graph.entry_block) return seen;
    std::deque<BlockId> queue{*graph.entry_block};
    seen.insert(*graph.entry_block);
    while (!queue.empty()) {
        BlockId id = queue.front();
        queue.pop_front();
        const BasicBlock* block = graph.find(id);
        if (block == nullptr) continue;
        for (std::size_t index : block->successors) {
            if (!graph.is_edge(index)) continue;
            BlockId to = graph.edges[index].to;
            if (seen.insert(to).second) queue.push_back(to);
        }
    }
    return seen;
}

std::set<BlockId> unreachable_blocks(const ControlFlowGraph& graph) {
    std::set<BlockId> reachable = reachable_blocks(graph);
    std::set<BlockId> out;
    for (const auto& [id, block] : graph.blocks) {
        if (reachable.count(id) == 0) out.insert(id);
    }
    return out;
}

namespace {

std::set<BlockId> intersect(const std::set<BlockId>& a, const std::set<BlockId>& b) {
    std::set<BlockId> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

std::size_t dominator_count(const ControlFlowGraph& graph, BlockId id) {
    const BasicBlock* block = graph.find(id);
    return block == nullptr ? 0 : block->dominators.size();
}

}  // namespace

void compute_dominators(ControlFlowGraph& graph) {
    if (!graph.entry_block) return;
    BlockId entry = *graph.entry_block;
    std::vector<BlockId> ids;
    std::set<BlockId> all;
    for (auto& [id, block] : graph.blocks) {
        ids.push_back(id);
        all.insert(id);
        // Fields left by an earlier run would describe a graph the passes have changed since.
        block.immediate_dominator.reset();
        block.dominated.clear();
    }
    for (auto& [id, block] : graph.blocks) block.dominators = id == entry ? std::set<BlockId>{entry} : all;
    bool changed = true;
    while (changed) {
        changed = false;
        for (BlockId id : ids) {
            if (id == entry) continue;
            BasicBlock& block = *graph.find(id);
            std::set<BlockId> next = all;
            for (std::size_t index : block.predecessors) {
                if (!graph.is_edge(index)) continue;
                if (const BasicBlock* pred = graph.find(graph.edges[index].from)) next = intersect(next, pred->dominators);
            }
            next.insert(id);
            if (next != block.dominators) {
                block.dominators = std::move(next);
                changed = true;
            }
        }
    }
    for (BlockId id : ids) {
        if (id == entry) continue;
        BasicBlock& block = *graph.find(id);
        std::vector<BlockId> strict;
        for (BlockId d : block.dominators) {
            if (d != id) strict.push_back(d);
        }
        if (strict.empty()) continue;
        std::stable_sort(strict.begin(), strict.end(), [&](BlockId a, BlockId b) {
            return dominator_count(graph, a) < dominator_count(graph, b);
        });
        // The closest strict dominator is the one every other strict dominator dominates.
        for (auto it = strict.rbegin(); it != strict.rend(); ++it) {
            const BasicBlock* candidate = graph.find(*it);
            bool accepted = std::all_of(strict.begin(), strict.end(), [&](BlockId other) {
                return other == *it || (candidate != nullptr && candidate->dominators.count(other) != 0);
            });
            if (!accepted) continue;
            block.immediate_dominator = *it;
            if (BasicBlock* parent = graph.find(*it)) parent->dominated.insert(id);
            break;
        }
    }
}

std::vector<NaturalLoop> detect_loops(const ControlFlowGraph& graph) {
    std::vector<NaturalLoop> loops;
    for (const CfgEdge& edge : graph.edges) {
        BlockId tail = edge.from;
        BlockId header = edge.to;
        const BasicBlock* source = graph.find(tail);
        if (source == nullptr || source->dominators.count(header) == 0) continue;
        std::set<BlockId> body{header};
        std::deque<BlockId> queue;
        if (tail != header) {
            body.insert(tail);
            queue.push_back(tail);
        }
        while (!queue.empty()) {
            BlockId x = queue.front();
            queue.pop_front();
            const BasicBlock* block = graph.find(x);
            if (block == nullptr) continue;
            for (std::size_t index : block->predecessors) {
                if (!graph.is_edge(index)) continue;
                BlockId y = graph.edges[index].from;
                if (y == header) continue;
                if (body.insert(y).second) queue.push_back(y);
            }
        }
        loops.push_back(NaturalLoop{header, std::vector<BlockId>(body.begin(), body.end())});
    }
    return loops;
}

}  // namespace morvel::cfg
