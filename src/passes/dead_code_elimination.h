// The dead_code_elimination pass: control flow fixed by literal conditions goes. An if whose
// first condition is truthy becomes that branch's body, one whose conditions are all falsy its
// else branch (or None); a while whose condition is falsy and an empty block become None; match
// cases with falsy guards, and cases after an unguarded catch-all, are dropped, true guards are
// removed, and a match left with one unguarded wildcard case becomes its body.
#pragma once

#include <string_view>

#include "ir/ir.h"
#include "passes/pass.h"

namespace morvel::semantic {

// The rewrite of a whole tree; iterative, so any depth is safe.
ir::IR dead_code_elimination(ir::IR tree);

class DeadCodeElimination final : public ir::Pass {
public:
    std::string_view pass_name() const override { return "dead_code_elimination"; }
    ir::IR run(ir::IR tree) const override { return dead_code_elimination(std::move(tree)); }
};

}  // namespace morvel::semantic
