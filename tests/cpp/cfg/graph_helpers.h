// Readable views of a graph for expectations, and the invariants every graph must keep.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg/graph.h"
#include "fake_ops.h"

namespace cfg_test {

inline std::vector<std::string> edge_list(const morvel::cfg::ControlFlowGraph& graph) {
    std::vector<std::string> out;
    for (const auto& e : graph.edges) {
        out.push_back(std::to_string(e.from) + "->" + std::to_string(e.to) + " " +
                      std::string(morvel::cfg::edge_kind_name(e.kind)));
    }
    return out;
}

inline std::vector<std::string> tags(const morvel::cfg::BasicBlock& block) {
    std::vector<std::string> out;
    for (const auto& op : block.instructions) out.push_back(tag_of(op));
    return out;
}


// Each edge is listed once in its source's successors and once in its target's predecessors,
// and the lists hold nothing else.
inline void expect_consistent(const morvel::cfg::ControlFlowGraph& graph) {
    std::size_t listed_out = 0, listed_in = 0;
    for (const auto& [id, block] : graph.blocks) {
        EXPECT_EQ(block.id, id);
        for (std::size_t index : block.successors) {
            ASSERT_LT(index, graph.edges.size());
            EXPECT_EQ(graph.edges[index].from, id);
        }
        for (std::size_t index : block.predecessors) {
            ASSERT_LT(index, graph.edges.size());
            EXPECT_EQ(graph.edges[index].to, id);
        }
        listed_out += block.successors.size();
        listed_in += block.predecessors.size();
    }
    std::size_t from_known = 0, to_known = 0;
    for (const auto& e : graph.edges) {
        from_known += graph.find(e.from) != nullptr;
        to_known += graph.find(e.to) != nullptr;
    }
    EXPECT_EQ(listed_out, from_known);
    EXPECT_EQ(listed_in, to_known);
}

}  // namespace cfg_test
