// Structural questions about a control-flow graph: which blocks the entry reaches, dominance
// (stored on the blocks by compute_dominators), and the natural loops closed by back edges.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "cfg/graph.h"

namespace morvel::cfg {

// Breadth-first from the entry block along successor edges; empty without an entry block.
std::set<BlockId> reachable_blocks(const ControlFlowGraph& graph);
std::set<BlockId> unreachable_blocks(const ControlFlowGraph& graph);

// Recomputes every block's dominators, immediate dominator and dominated set from scratch.
void compute_dominators(ControlFlowGraph& graph);

// One entry per back edge (an edge whose target dominates its source, by the stored sets), in
// edge order: the header and the blocks of the loop the edge closes.
struct NaturalLoop {
    BlockId header;
    std::vector<BlockId> blocks;
};
std::vector<NaturalLoop> detect_loops(const ControlFlowGraph& graph);

}  // namespace morvel::cfg
