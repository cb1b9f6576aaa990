// The pass manager: applies a list of rewrite passes to a tree, iteration after iteration,
// until an iteration leaves the tree structurally unchanged or the iteration limit is reached.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ir/ir.h"
#include "passes/pass.h"

namespace morvel::semantic {

inline constexpr uint64_t kStandardMaxIterations = 10;

class PassManager {
public:
    // Applied in order within each iteration.
    std::vector<std::unique_ptr<ir::Pass>> passes;
    uint64_t max_iterations = kStandardMaxIterations;

    // blunt_code, constant_folding, strength_reduction, block_flattening and
    // dead_code_elimination, at most 10 iterations.
    static PassManager standard();

    // Never fails. With max_iterations 0 the tree comes back untouched. Reaching the limit
    // is not reported: the tree after the last iteration is the result.
    ir::IR run_passes(ir::IR tree);

    // Iterations the last run_passes performed, the unchanged one included.
    uint64_t iterations_run() const { return iterations_run_; }

private:
    uint64_t iterations_run_ = 0;
};

}  // namespace morvel::semantic
