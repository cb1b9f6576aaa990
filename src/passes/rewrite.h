// Bottom-up rewriting of an IR tree without native recursion: every node's children are
// rewritten first (in visiting order), then the rule is applied to the node itself. This is
// the same result as a rule that calls map_children on itself, for trees of any depth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "ir/ir.h"
#include "ir/ir_children.h"

namespace morvel::ir {

// rule: IR(IR node) -> IR, called once per node with its children already rewritten; what
// it returns is not rewritten again.
template <class Rule>
IR rewrite_bottom_up(IR tree, Rule&& rule) {
    struct Frame {
        IR* slot;
        bool children_done;
    };
    std::vector<Frame> pending{{&tree, false}};
    while (!pending.empty()) {
        Frame& top = pending.back();
        IR* slot = top.slot;
        if (!top.children_done) {
            top.children_done = true;
            // Child slots stay put while their parent waits: nothing resizes its vectors. They
            // go on the stack in visiting order, then the run is turned so the first pops first.
            const size_t first = pending.size();
            for_each_child(*slot, [&](IR& child) { pending.push_back({&child, false}); });
            if (pending.size() != first) {
                std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
                continue;
            }
        }
        pending.pop_back();
        IR result = rule(std::move(*slot));
        *slot = std::move(result);
    }
    return tree;
}

}  // namespace morvel::ir
