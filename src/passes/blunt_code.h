// The blunt_code pass: bottom-up removal of logically redundant code that needs no value
// knowledge beyond literals: Not(Eq/Ne) becomes the opposite comparison, And/Or on two Bool
// literals or on an operand and its negation become a Bool, and an if whose first condition
// is a literal is resolved. One rule per node per run; what a rewrite exposes is left to the
// pass manager's next iteration.
#pragma once

#include <string_view>

#include "passes/pass.h"

namespace morvel::ir {

// The rewrite of a whole tree; iterative, so any depth is safe.
IR blunt_code(IR tree);

class BluntCode final : public Pass {
public:
    std::string_view pass_name() const override { return "blunt_code"; }
    IR run(IR tree) const override { return blunt_code(std::move(tree)); }
};

}  // namespace morvel::ir
