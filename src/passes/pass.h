// The interface of an optimisation pass: a stateless rewrite from a tree to a tree that
// cannot fail. The pass manager runs a list of these until the tree stops changing.
#pragma once

#include <string_view>

#include "ir/ir.h"

namespace morvel::ir {

class Pass {
public:
    virtual ~Pass() = default;
    virtual std::string_view pass_name() const = 0;
    virtual IR run(IR tree) const = 0;

    std::string_view name() const { return pass_name(); }
};

}  // namespace morvel::ir
