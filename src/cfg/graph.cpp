/*
 * Keeps the edge array and the per-block index lists in step as a graph grows and shrinks. Adding
 * an edge appends to the array and lists its index at both ends; removing edges shifts later ones
 * down, so indices held by a caller go stale. Blocks sit in a std::map, so pointers from find stay
 * valid until that block is erased.
 */
#include "cfg/graph.h"

#include <utility>

namespace morvel::cfg {

std::string_view edge_kind_name(EdgeKind kind) {
    switch (kind) {
#define MORVEL_CFG_EDGE_KIND(name, value, text) \
    case EdgeKind::name:                        \
        return text;
        MORVEL_CFG_EDGE_KINDS(MORVEL_CFG_EDGE_KIND)
#undef MORVEL_CFG_EDGE_KIND
    }
    return "unconditional";
}

BlockId ControlFlowGraph::add_block(std::string_view block_name) {
    BlockId id = next_block_id++;
    BasicBlock& block = blocks[id];
    block.name = std::string(block_name);
    block.id = id;
    return id;
}

// The edge is recorded even when an end has no block; only the missing side's list goes without
// it. A self-loop puts the index in both lists of one block.
std::size_t ControlFlowGraph::add_edge(BlockId from, BlockId to, EdgeKind kind) {
    std::size_t index = edges.size();
    edges.push_back(CfgEdge{std::nullopt, from, to, kind});
    if (BasicBlock* source = find(from)) source->successors.push_back(index);
    if (BasicBlock* target = find(to)) target->predecessors.push_back(index);
    return index;
}

void ControlFlowGraph::set_terminator(BlockId block, Instruction op) {
    if (BasicBlock* found = find(block)) found->terminator = std::move(op);
}

BasicBlock* ControlFlowGraph::find(BlockId id) {
    auto it = blocks.find(id);
    return it == blocks.end() ? nullptr : &it->second;
}

const BasicBlock* ControlFlowGraph::find(BlockId id) const {
    auto it = blocks.find(id);
    return it == blocks.end() ? nullptr : &it->second;
}

void ControlFlowGraph::remove_edges(const std::set<std::size_t>& doomed) {
    if (doomed.empty()) return;
    constexpr std::size_t kGone = static_cast<std::size_t>(-1);
    // Maps old index to new: with five edges and doomed {1, 3} it reads 0, gone, 1, gone, 2, so a
    // list [4, 0] becomes [2, 0].
    std::vector<std::size_t> renumbered(edges.size(), kGone);
    std::vector<CfgEdge> kept;
    kept.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (doomed.count(i) != 0) continue;
        renumbered[i] = kept.size();
        kept.push_back(std::move(edges[i]));
    }
    edges = std::move(kept);
    auto renumber = [&](std::vector<std::size_t>& list) {
        std::vector<std::size_t> out;
        out.reserve(list.size());
        for (std::size_t index : list) {
            // Indices past the old array are dropped along with the doomed ones.
            if (index < renumbered.size() && renumbered[index] != kGone) out.push_back(renumbered[index]);
        }
        list = std::move(out);
    };
    for (auto& [id, block] : blocks) {
        renumber(block.predecessors);
        renumber(block.successors);
    }
}

void ControlFlowGraph::relink_edges() {
    for (auto& [id, block] : blocks) {
        block.predecessors.clear();
        block.successors.clear();
    }
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (BasicBlock* source = find(edges[i].from)) source->successors.push_back(i);
        if (BasicBlock* target = find(edges[i].to)) target->predecessors.push_back(i);
    }
}

}  // namespace morvel::cfg
