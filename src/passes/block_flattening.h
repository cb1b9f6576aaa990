// The block_flattening pass: an OpBlock standing as a statement of an OpBlock or a Program is
// replaced by its own statements, unless one of them assigns a local (SetLocals), which keeps
// the block. The search for assignments does not enter lambdas, function definitions, calls,
// dicts or sets. Inner blocks are flattened first, so a chain collapses in one application.
#pragma once

#include <string_view>

#include "ir/ir.h"
#include "passes/pass.h"

namespace morvel::semantic {

// The rewrite of a whole tree; iterative, so any depth is safe.
ir::IR block_flattening(ir::IR tree);

class BlockFlattening final : public ir::Pass {
public:
    std::string_view pass_name() const override { return "block_flattening"; }
    ir::IR run(ir::IR tree) const override { return block_flattening(std::move(tree)); }
};

}  // namespace morvel::semantic
