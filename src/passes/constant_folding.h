// The constant_folding pass: bottom-up replacement of an operation whose arguments are all
// literals by its literal result. Whatever cannot be decided safely at analysis time (a zero
// divisor, an integer overflow, a NaN comparison, an undecidable truth value, an operand kind
// the rules do not cover, a result too large to build) stays an operation for run time.
#pragma once

#include <cstddef>
#include <string_view>

#include "ir/ir.h"
#include "passes/pass.h"

namespace morvel::semantic {

// A string repetition whose result would be longer than this stays for run time, so a script
// cannot make the analyzer build a giant value.
inline constexpr size_t kMaxFoldedStringBytes = size_t{1} << 16;

// The rewrite of a whole tree; iterative, so any depth is safe.
ir::IR constant_folding(ir::IR tree);

class ConstantFolding final : public ir::Pass {
public:
    std::string_view pass_name() const override { return "constant_folding"; }
    ir::IR run(ir::IR tree) const override { return constant_folding(std::move(tree)); }
};

}  // namespace morvel::semantic
