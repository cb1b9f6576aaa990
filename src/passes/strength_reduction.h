// The strength_reduction pass: an And or Or of exactly two Bool literals becomes the value it
// decides (And of a and true is a, And with false is false; Or of a and false is a, Or with
// true is true). Nothing else is rewritten; arithmetic is left alone.
#pragma once

#include <string_view>

#include "ir/ir.h"
#include "passes/pass.h"

namespace morvel::semantic {

// The rewrite of a whole tree; iterative, so any depth is safe.
ir::IR strength_reduction(ir::IR tree);

class StrengthReduction final : public ir::Pass {
public:
    std::string_view pass_name() const override { return "strength_reduction"; }
    ir::IR run(ir::IR tree) const override { return strength_reduction(std::move(tree)); }
};

}  // namespace morvel::semantic
