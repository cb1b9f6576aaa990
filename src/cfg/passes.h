// Rewrites of a control-flow graph in place, each returning what it did: removal of blocks the
// entry cannot reach, merging of straight-line pairs, removal of empty forwarding blocks,
// collapsing of two-way branches whose arms meet at once, and a driver running them to a fixed
// point. Block names and ids, the entry and exit ids and the dominance fields stay untouched; a
// merged block takes the terminator of the block it absorbs, whose successors it takes over.
#pragma once

#include <cstddef>

#include "cfg/graph.h"

namespace morvel::cfg {

void remove_unreachable_blocks(ControlFlowGraph& graph);
std::size_t eliminate_dead_code(ControlFlowGraph& graph);
std::size_t merge_blocks(ControlFlowGraph& graph);
std::size_t remove_empty_blocks(ControlFlowGraph& graph);
std::size_t eliminate_constant_branches(ControlFlowGraph& graph);

struct OptimizeCounts {
    std::size_t dead_blocks = 0;
    std::size_t merged = 0;
    std::size_t empty_removed = 0;
    std::size_t branches_eliminated = 0;
};
OptimizeCounts optimize(ControlFlowGraph& graph);

}  // namespace morvel::cfg
