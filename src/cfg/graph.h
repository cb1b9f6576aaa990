// The control-flow graph: basic blocks of operations joined by typed edges. Blocks are keyed by
// ids handed out in creation order; edges live in one array and blocks list the indices of the
// edges that leave and enter them. The analyses, passes and text forms beside this file work on
// it; construction from operation lists is builder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/operand.h"

namespace morvel::cfg {

using BlockId = std::uint64_t;

// One operation as the graph keeps it: its own copy, holding counts of its operands.
struct Instruction {
    std::int32_t ident = 0;
    Operand args;
    Operand kwargs;
    std::int64_t start_byte = -1;
    std::int64_t end_byte = -1;
    bool tail = false;
};

#define MORVEL_CFG_EDGE_KINDS(X)          \
    X(Unconditional, 0, "unconditional")         \
    X(ConditionalTrue, 1, "conditional_true")    \
    X(ConditionalFalse, 2, "conditional_false")  \
    X(Fallthrough, 3, "fallthrough")             \
    X(Exception, 4, "exception")                 \
    X(Return, 5, "return")                       \
    X(Break, 6, "break")                         \
    X(Continue, 7, "continue")

enum class EdgeKind : std::uint8_t {
#define MORVEL_CFG_EDGE_KIND(name, value, text) name = value,
    MORVEL_CFG_EDGE_KINDS(MORVEL_CFG_EDGE_KIND)
#undef MORVEL_CFG_EDGE_KIND
};

std::string_view edge_kind_name(EdgeKind kind);

struct CfgEdge {
    std::optional<std::string> label;  // nothing sets it; the DOT form shows it when present
    BlockId from = 0;
    BlockId to = 0;
    EdgeKind kind = EdgeKind::Unconditional;
};

struct BasicBlock {
    std::optional<BlockId> immediate_dominator;
    std::string name;
    std::vector<Instruction> instructions;
    std::vector<std::size_t> predecessors;  // indices into ControlFlowGraph::edges
    std::vector<std::size_t> successors;
    std::optional<Instruction> terminator;  // the condition of an if block or a while header
    std::set<BlockId> dominators;
    std::set<BlockId> dominated;
    BlockId id = 0;
};

struct ControlFlowGraph {
    std::optional<BlockId> entry_block;
    std::optional<BlockId> exit_block;
    std::string name;
    std::vector<CfgEdge> edges;
    std::map<BlockId, BasicBlock> blocks;
    BlockId next_block_id = 0;

    BlockId add_block(std::string_view block_name);
    std::size_t add_edge(BlockId from, BlockId to, EdgeKind kind);
    void set_terminator(BlockId block, Instruction op);

    BasicBlock* find(BlockId id);
    const BasicBlock* find(BlockId id) const;
    bool is_edge(std::size_t index) const { return index < edges.size(); }

    // Removes the edges whose indices are in `doomed` (ascending or not); the others keep their
    // order and every block's lists are renumbered, keeping their order too.
    void remove_edges(const std::set<std::size_t>& doomed);
    // Rebuilds every block's lists from `edges`, in ascending index order.
    void relink_edges();
};

}  // namespace morvel::cfg
